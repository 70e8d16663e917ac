#pragma once

// One knowledge point of the practice home: a chapter of the primary-school list or one of the
// points below it, read from the service's knowledge lists.

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

class ZDRReoprtKnowledgeModel
{
public:
    // The knowledge lists nest chapters, points and sub-points; deeper nesting than this is cut off.
    static constexpr int kMaxDepth = 8;
    // Points read below one entry at most.
    static constexpr int kMaxChildren = 2000;

    // Lenient: "id" may be a number or decimal text; missing keys stay zero or empty. Children
    // that are not objects are skipped. Nothing for a value that is not an object.
    static std::optional<ZDRReoprtKnowledgeModel> fromJson(const QJsonValue &value, int depth = 0);

    // JSON "id"; sent as "point_id" with the question fetch.
    quint64 knowledge_id() const { return m_knowledgeId; }
    void setKnowledge_id(quint64 v) { m_knowledgeId = v; }
    QString name() const { return m_name; }
    void setName(const QString &v) { m_name = v; }
    const QList<ZDRReoprtKnowledgeModel> &children() const { return m_children; }
    void setChildren(const QList<ZDRReoprtKnowledgeModel> &v) { m_children = v; }
    // Set by the practice home from its choice before a practice opens.
    QString subject() const { return m_subject; }
    void setSubject(const QString &v) { m_subject = v; }
    QString grade() const { return m_grade; }
    void setGrade(const QString &v) { m_grade = v; }

private:
    quint64 m_knowledgeId = 0;
    QString m_name;
    QList<ZDRReoprtKnowledgeModel> m_children;
    QString m_subject;
    QString m_grade;
};

Q_DECLARE_METATYPE(ZDRReoprtKnowledgeModel)
