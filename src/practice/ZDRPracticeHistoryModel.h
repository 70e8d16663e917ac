#pragma once

// A row of the local practice store (one question of an unfinished practice) and, with its last
// four fields, a month of the practice history.

#include "practice/ZDRReportPracticeItemModel.h"

#include <QJsonArray>

class ZDRPracticeHistoryModel
{
public:
    quint64 practice_id() const { return m_practiceId; }
    void setPractice_id(quint64 v) { m_practiceId = v; }
    quint64 question_id() const { return m_questionId; }
    void setQuestion_id(quint64 v) { m_questionId = v; }
    // The stored question; its submit_answer is the stored answer.
    const ZDRReportPracticeItemModel &question() const { return m_question; }
    void setQuestion(const ZDRReportPracticeItemModel &v) { m_question = v; }
    QString user_answer() const { return m_userAnswer; }
    void setUser_answer(const QString &v) { m_userAnswer = v; }
    QString grade() const { return m_grade; }
    void setGrade(const QString &v) { m_grade = v; }
    QString subject() const { return m_subject; }
    void setSubject(const QString &v) { m_subject = v; }
    QString knowledge() const { return m_knowledge; }
    void setKnowledge(const QString &v) { m_knowledge = v; }

    // A month of the history.
    QString name() const { return m_name; }
    void setName(const QString &v) { m_name = v; }
    // The month's submitted practices as the service sent them.
    QJsonArray submits() const { return m_submits; }
    void setSubmits(const QJsonArray &v) { m_submits = v; }
    qint64 total_count_monthly() const { return m_totalCountMonthly; }
    void setTotal_count_monthly(qint64 v) { m_totalCountMonthly = v; }
    // Percent.
    qint64 right_rate_monthly() const { return m_rightRateMonthly; }
    void setRight_rate_monthly(qint64 v) { m_rightRateMonthly = v; }

private:
    quint64 m_practiceId = 0;
    quint64 m_questionId = 0;
    ZDRReportPracticeItemModel m_question;
    QString m_userAnswer;
    QString m_grade;
    QString m_subject;
    QString m_knowledge;
    QString m_name;
    QJsonArray m_submits;
    qint64 m_totalCountMonthly = 0;
    qint64 m_rightRateMonthly = 0;
};
