#pragma once

// One question of a practice, as the service sends it and as the local store keeps it.

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

class ZDRReportPracticeItemModel
{
public:
    // Lenient: ids and numbers may come as numbers or decimal text; missing or wrongly typed keys
    // leave their property at zero or empty. The question id is read from "id".
    static ZDRReportPracticeItemModel fromJson(const QJsonObject &o);
    // The item under its JSON keys (the question id as "id"); empty texts are left out. The current
    // answer is not written: it follows submit_answer, which the store keeps in its own column.
    QJsonObject toJson() const;

    quint64 practice_id() const { return m_practiceId; }
    void setPractice_id(quint64 v) { m_practiceId = v; }
    quint64 questionId() const { return m_questionId; }
    void setQuestionId(quint64 v) { m_questionId = v; }
    quint64 question_type() const { return m_questionType; }
    void setQuestion_type(quint64 v) { m_questionType = v; }
    quint64 question_type_id() const { return m_questionTypeId; }
    void setQuestion_type_id(quint64 v) { m_questionTypeId = v; }
    QString question_html() const { return m_questionHtml; }
    void setQuestion_html(const QString &v) { m_questionHtml = v; }
    // The right answer.
    QString answer_option() const { return m_answerOption; }
    void setAnswer_option(const QString &v) { m_answerOption = v; }
    QString jieda() const { return m_jieda; }
    void setJieda(const QString &v) { m_jieda = v; }
    QString dianping() const { return m_dianping; }
    void setDianping(const QString &v) { m_dianping = v; }
    QString option_html() const { return m_optionHtml; }
    void setOption_html(const QString &v) { m_optionHtml = v; }
    QString weight() const { return m_weight; }
    void setWeight(const QString &v) { m_weight = v; }
    QString knowledge_point() const { return m_knowledgePoint; }
    void setKnowledge_point(const QString &v) { m_knowledgePoint = v; }
    // The answer given earlier (from the store, or from the service for a submitted practice).
    QString submit_answer() const { return m_submitAnswer; }
    void setSubmit_answer(const QString &v) { m_submitAnswer = v; }
    // 0 and false when the service sent none; hasStatus and hasShowAnswer tell.
    qint64 status() const { return m_status.value_or(0); }
    void setStatus(qint64 v) { m_status = v; }
    bool hasStatus() const { return m_status.has_value(); }
    bool showAnswer() const { return m_showAnswer.value_or(false); }
    void setShowAnswer(bool v) { m_showAnswer = v; }
    bool hasShowAnswer() const { return m_showAnswer.has_value(); }
    // The current answer: until it is set, the first read takes submit_answer and keeps it, so a
    // later change of submit_answer no longer moves it.
    QString selectedAnswer() const;
    void setSelectedAnswer(const QString &v) { m_selectedAnswer = v; }
    QString grade() const { return m_grade; }
    void setGrade(const QString &v) { m_grade = v; }
    QString subject() const { return m_subject; }
    void setSubject(const QString &v) { m_subject = v; }
    // The knowledge point's name.
    QString point() const { return m_point; }
    void setPoint(const QString &v) { m_point = v; }

private:
    quint64 m_practiceId = 0;
    quint64 m_questionId = 0;
    quint64 m_questionType = 0;
    quint64 m_questionTypeId = 0;
    QString m_questionHtml;
    QString m_answerOption;
    QString m_jieda;
    QString m_dianping;
    QString m_optionHtml;
    QString m_weight;
    QString m_knowledgePoint;
    QString m_submitAnswer;
    std::optional<qint64> m_status;
    std::optional<bool> m_showAnswer;
    mutable std::optional<QString> m_selectedAnswer;
    QString m_grade;
    QString m_subject;
    QString m_point;
};

Q_DECLARE_METATYPE(ZDRReportPracticeItemModel)
