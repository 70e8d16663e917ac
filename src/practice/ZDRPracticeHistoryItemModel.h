#pragma once

// One submitted practice in the practice history's done list.

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

class ZDRPracticeHistoryItemModel
{
public:
    // Lenient like every reader of the service: numbers may come as decimal text; missing keys
    // stay zero or empty. Nothing for a value that is not an object.
    static std::optional<ZDRPracticeHistoryItemModel> fromJson(const QJsonValue &value);

    // The row's title; without one from the service, the knowledge point's name (taken on the
    // first read and kept).
    QString title() const;
    void setTitle(const QString &v) { m_title = v; }
    // The submit id of the practice (JSON "id"), despite the name.
    quint64 knowledge_id() const { return m_knowledgeId; }
    void setKnowledge_id(quint64 v) { m_knowledgeId = v; }
    qint64 right_count() const { return m_rightCount; }
    void setRight_count(qint64 v) { m_rightCount = v; }
    qint64 total_count() const { return m_totalCount; }
    void setTotal_count(qint64 v) { m_totalCount = v; }
    // Grade and subject codes.
    qint64 grade() const { return m_grade; }
    void setGrade(qint64 v) { m_grade = v; }
    qint64 subject() const { return m_subject; }
    void setSubject(qint64 v) { m_subject = v; }
    QString point() const { return m_point; }
    void setPoint(const QString &v) { m_point = v; }

private:
    mutable std::optional<QString> m_title;
    quint64 m_knowledgeId = 0;
    qint64 m_rightCount = 0;
    qint64 m_totalCount = 0;
    qint64 m_grade = 0;
    qint64 m_subject = 0;
    QString m_point;
};

Q_DECLARE_METATYPE(ZDRPracticeHistoryItemModel)
