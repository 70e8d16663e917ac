#pragma once

// One practice: the questions that the service handed out for a knowledge point, or an unfinished
// practice read back from the local store.

#include "practice/ZDRReportPracticeItemModel.h"

#include <QList>

class ZDRReportPracticeModel
{
public:
    // Questions kept of a reply (as many as the local store keeps of one practice).
    static constexpr qsizetype kMaxItems = 1000;

    // The reply's "data" object; "items" becomes the question list in reply order (its first
    // kMaxItems). Lenient like the item reader: no key is required.
    static ZDRReportPracticeModel fromJson(const QJsonObject &o);

    // Questions in order; position + 1 is the question number shown everywhere.
    const QList<ZDRReportPracticeItemModel> &items() const { return m_items; }
    QList<ZDRReportPracticeItemModel> &items() { return m_items; }
    void setItems(const QList<ZDRReportPracticeItemModel> &v) { m_items = v; }
    quint64 practice_id() const { return m_practiceId; }
    void setPractice_id(quint64 v) { m_practiceId = v; }
    QString title() const { return m_title; }
    void setTitle(const QString &v) { m_title = v; }
    QString subTitle() const { return m_subTitle; }
    void setSubTitle(const QString &v) { m_subTitle = v; }
    QString subject() const { return m_subject; }
    void setSubject(const QString &v) { m_subject = v; }
    QString grade() const { return m_grade; }
    void setGrade(const QString &v) { m_grade = v; }
    QString knowledge() const { return m_knowledge; }
    void setKnowledge(const QString &v) { m_knowledge = v; }
    // 1-based question at which an unfinished practice resumes.
    qint64 location() const { return m_location; }
    void setLocation(qint64 v) { m_location = v; }

private:
    QList<ZDRReportPracticeItemModel> m_items;
    quint64 m_practiceId = 0;
    QString m_title;
    QString m_subTitle;
    QString m_subject;
    QString m_grade;
    QString m_knowledge;
    qint64 m_location = 0;
};

Q_DECLARE_METATYPE(ZDRReportPracticeModel)
