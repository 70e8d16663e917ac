#pragma once

// The view model of one practice: its questions, the pupil's answers and the right answers, the
// counts shown on the result screen, and the submission of a finished practice.

#include "practice/ZDRPracticeInfo.h"

#include "base/net/ZDRSignal.h"

#include <QObject>
#include <QVariantMap>

#include <optional>

class ZDRReportPracticeCommonViewModel : public QObject
{
    Q_OBJECT
public:
    explicit ZDRReportPracticeCommonViewModel(QObject *parent = nullptr);

    ZDRPracticeInfo &practiceInfo() { return m_practiceInfo; }
    const ZDRPracticeInfo &practiceInfo() const { return m_practiceInfo; }
    // Keeps `info` and takes the question list and the answer map from it (absent entries give
    // empty ones).
    void setPracticeInfo(const ZDRPracticeInfo &info);

    ZDRPracticeItems &datas() { return m_datas; }
    const ZDRPracticeItems &datas() const { return m_datas; }
    void setDatas(const ZDRPracticeItems &items) { m_datas = items; }
    ZDRPracticeAnswers &userAnswers() { return m_userAnswers; }
    const ZDRPracticeAnswers &userAnswers() const { return m_userAnswers; }
    void setUserAnswers(const ZDRPracticeAnswers &answers) { m_userAnswers = answers; }

    // Question id text -> right answer, built from the questions on the first read that finds any
    // right answer, and kept from then on.
    ZDRPracticeAnswers rightAnswers() const;

    qint64 sum() const;
    // Only answers to questions of this practice count; an answer under any other id is neither
    // right nor wrong.
    qint64 rightCount() const;
    qint64 wrongCount() const;
    // The practice info's "kUserPracticeIdKey", 0 when absent.
    quint64 practice_id() const;

    // The form of a submission: "questions" (compact JSON text of one object per question, in
    // order) and "practice_id" (number).
    QVariantMap submissionParameters() const;

    // Submits the practice (the argument is not used; callers pass an empty map). Sent once, not
    // retried; a failed submission can be repeated and sends the same form.
    ZDRSignal<QJsonValue> submitPracticeWithParams(const QVariantMap &unused = {});
    // One POST of `parameters` to the submission endpoint: one value (the reply's data) on success,
    // or the API or transport error.
    ZDRSignal<QJsonValue> submitSignal(const QVariantMap &parameters);

private:
    // Answer keys that name a question of the practice, with their answers.
    ZDRPracticeAnswers answersToQuestions() const;

    ZDRPracticeInfo m_practiceInfo;
    ZDRPracticeItems m_datas;
    ZDRPracticeAnswers m_userAnswers;
    mutable std::optional<ZDRPracticeAnswers> m_rightAnswers;
};
