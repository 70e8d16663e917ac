/*
 * Reads a practice question from JSON and writes it back, so an item can be kept in the local
 * store and restored from it. Zero ids and empty texts are left out when writing and read back as
 * zero and empty, so they survive the round trip unchanged. The current answer is cached lazily
 * from submit_answer on its first read.
 */
#include "practice/ZDRReportPracticeItemModel.h"

#include "base/util/ZDRJson.h"

using namespace Qt::StringLiterals;
namespace json = zdr::json;

namespace {
// Ids beyond the signed range cannot be a JSON integer; they go out as decimal text, which the
// reader accepts as well.
QJsonValue idValue(quint64 id)
{
    // For example, 9223372036854775807 stays an integer, while 9223372036854775808 is written as
    // that decimal text.
    if (id <= quint64(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(id));
    return QJsonValue(QString::number(id));
}

// An id of 0 is no id: it is left out, and reading it back gives 0 again.
void putId(QJsonObject &o, QLatin1StringView key, quint64 id)
{
    if (id != 0)
        o.insert(key, idValue(id));
}

void putText(QJsonObject &o, QLatin1StringView key, const QString &v)
{
    if (!v.isEmpty())
        o.insert(key, v);
}
} // namespace

ZDRReportPracticeItemModel ZDRReportPracticeItemModel::fromJson(const QJsonObject &o)
{
    ZDRReportPracticeItemModel m;
    m.m_practiceId = json::uint64(o, "practice_id"_L1);
    m.m_questionId = json::uint64(o, "id"_L1);
    m.m_questionType = json::uint64(o, "question_type"_L1);
    m.m_questionTypeId = json::uint64(o, "question_type_id"_L1);
    m.m_questionHtml = json::boundedText(o, "question_html"_L1, json::kMaxHtmlChars);
    // Answers are bounded by kMaxLineChars and the HTML parts by kMaxHtmlChars.
    m.m_answerOption = json::boundedText(o, "answer_option"_L1, json::kMaxLineChars);
    m.m_jieda = json::boundedText(o, "jieda"_L1, json::kMaxHtmlChars);
    m.m_dianping = json::boundedText(o, "dianping"_L1, json::kMaxHtmlChars);
    m.m_optionHtml = json::boundedText(o, "option_html"_L1, json::kMaxHtmlChars);
    m.m_weight = json::boundedText(o, "weight"_L1, json::kMaxNameChars);
    m.m_knowledgePoint = json::boundedText(o, "knowledge_point"_L1, json::kMaxHtmlChars);
    m.m_submitAnswer = json::boundedText(o, "submit_answer"_L1, json::kMaxLineChars);
    m.m_status = json::toInt64(o.value("status"_L1));
    m.m_showAnswer = json::toBool(o.value("showAnswer"_L1));
    m.m_grade = json::boundedText(o, "grade"_L1, json::kMaxNameChars);
    m.m_subject = json::boundedText(o, "subject"_L1, json::kMaxNameChars);
    m.m_point = json::boundedText(o, "point"_L1, json::kMaxNameChars);
    return m;
}

QJsonObject ZDRReportPracticeItemModel::toJson() const
{
    QJsonObject o;
    // The question id goes out under "id", the same key fromJson reads it from.
    putId(o, "practice_id"_L1, m_practiceId);
    putId(o, "id"_L1, m_questionId);
    putId(o, "question_type"_L1, m_questionType);
    putId(o, "question_type_id"_L1, m_questionTypeId);
    putText(o, "question_html"_L1, m_questionHtml);
    putText(o, "answer_option"_L1, m_answerOption);
    putText(o, "jieda"_L1, m_jieda);
    putText(o, "dianping"_L1, m_dianping);
    putText(o, "option_html"_L1, m_optionHtml);
    putText(o, "weight"_L1, m_weight);
    putText(o, "knowledge_point"_L1, m_knowledgePoint);
    putText(o, "submit_answer"_L1, m_submitAnswer);
    // status and showAnswer are written only when they hold a value, so an item that never had one
    // carries no key for it.
    if (m_status)
        o.insert("status"_L1, *m_status);
    if (m_showAnswer)
        o.insert("showAnswer"_L1, *m_showAnswer);
    putText(o, "grade"_L1, m_grade);
    putText(o, "subject"_L1, m_subject);
    putText(o, "point"_L1, m_point);
    return o;
}

QString ZDRReportPracticeItemModel::selectedAnswer() const
{
    // The first read fixes the answer to the submit_answer of that moment; the mutable cache lets
    // this const getter store it.
    if (!m_selectedAnswer)
        m_selectedAnswer = m_submitAnswer;
    return *m_selectedAnswer;
}
