/*
 * Holds one practice's questions and the pupil's answers, derives the right answers and the right
 * and wrong counts from them, and builds and posts the submission form. Every answer map is keyed
 * by the question id as decimal text, the form keyOf gives, so user answers, right answers and
 * submitted statuses line up per question. setPracticeInfo or the setters fill the questions and
 * answers. The counts and the form are recomputed on each call from the current state; only the
 * right answers are cached, and only once they are non-empty.
 */
#include "practice/ZDRReportPracticeCommonViewModel.h"

#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {
QString keyOf(const ZDRReportPracticeItemModel &item)
{
    return QString::number(item.questionId());
}

// A question id as the service reads it: a JSON integer, or decimal text beyond the signed range.
QJsonValue questionIdValue(const QString &key)
{
    // Ids above the qint64 maximum, such as 18446744073709551615, fail toLongLong and go out as
    // text; a key of 42 goes out as the integer 42.
    bool ok = false;
    const qint64 id = key.toLongLong(&ok);
    if (ok)
        return QJsonValue(id);
    return QJsonValue(key);
}

enum SubmitStatus : int { kUnanswered = 0, kRight = 1, kWrong = 2 };
} // namespace

ZDRReportPracticeCommonViewModel::ZDRReportPracticeCommonViewModel(QObject *parent)
    : QObject(parent)
{
}

void ZDRReportPracticeCommonViewModel::setPracticeInfo(const ZDRPracticeInfo &info)
{
    m_practiceInfo = info;
    m_datas = ZDRPracticeInfoEntry::questions(info).value_or(ZDRPracticeItems{});
    m_userAnswers = ZDRPracticeInfoEntry::answers(info).value_or(ZDRPracticeAnswers{});
}

ZDRPracticeAnswers ZDRReportPracticeCommonViewModel::rightAnswers() const
{
    if (m_rightAnswers)
        return *m_rightAnswers;
    // Questions with id 0 or without a right answer are left out, so an answer to them never
    // counts as right.
    ZDRPracticeAnswers built;
    for (const auto &item : m_datas) {
        if (!item.answer_option().isEmpty() && item.questionId() != 0)
            built.insert(keyOf(item), item.answer_option());
    }
    // An empty result is not cached, so a read after the questions arrive builds the map again.
    if (built.isEmpty())
        return {};
    m_rightAnswers = built;
    return built;
}

qint64 ZDRReportPracticeCommonViewModel::sum() const
{
    return m_datas.size();
}

ZDRPracticeAnswers ZDRReportPracticeCommonViewModel::answersToQuestions() const
{
    QSet<QString> keys;
    for (const auto &item : m_datas)
        keys.insert(keyOf(item));
    ZDRPracticeAnswers out;
    for (auto it = m_userAnswers.cbegin(); it != m_userAnswers.cend(); ++it) {
        if (keys.contains(it.key()))
            out.insert(it.key(), it.value());
    }
    return out;
}

qint64 ZDRReportPracticeCommonViewModel::rightCount() const
{
    const ZDRPracticeAnswers right = rightAnswers();
    const ZDRPracticeAnswers answered = answersToQuestions();
    qint64 n = 0;
    for (auto it = answered.cbegin(); it != answered.cend(); ++it) {
        const auto r = right.constFind(it.key());
        if (r != right.cend() && *r == it.value())
            ++n;
    }
    return n;
}

qint64 ZDRReportPracticeCommonViewModel::wrongCount() const
{
    // Unanswered questions are neither right nor wrong. With 10 questions, 8 of them answered and
    // 6 of those matching, this gives 8 - 6 = 2.
    return answersToQuestions().size() - rightCount();
}

quint64 ZDRReportPracticeCommonViewModel::practice_id() const
{
    return ZDRPracticeInfoEntry::practiceId(m_practiceInfo);
}

QVariantMap ZDRReportPracticeCommonViewModel::submissionParameters() const
{
    const ZDRPracticeAnswers right = rightAnswers();
    QJsonArray questions;
    for (const auto &item : m_datas) {
        const QString key = keyOf(item);
        const auto answer = m_userAnswers.constFind(key);
        int status = kUnanswered;
        if (answer != m_userAnswers.cend()) {
            const auto r = right.constFind(key);
            // An answer to a question with no known right answer is marked wrong.
            status = (r != right.cend() && *r == *answer) ? kRight : kWrong;
        }
        questions.append(QJsonObject{
            {u"question_id"_s, questionIdValue(key)},
            {u"status"_s, status},
            {u"submit_answer"_s, answer != m_userAnswers.cend() ? *answer : QString()},
        });
    }
    return {
        {u"questions"_s, QString::fromUtf8(zdr::json::compact(questions))},
        {u"practice_id"_s, QVariant::fromValue(practice_id())},
    };
}

ZDRSignal<QJsonValue> ZDRReportPracticeCommonViewModel::submitPracticeWithParams(const QVariantMap &unused)
{
    Q_UNUSED(unused);
    return submitSignal(submissionParameters());
}

ZDRSignal<QJsonValue> ZDRReportPracticeCommonViewModel::submitSignal(const QVariantMap &parameters)
{
    return ZDRNetworkingManager::ZDRNetManagerInstance()->signalPOST(zdr::service::practiceSubmitPath(), parameters);
}
