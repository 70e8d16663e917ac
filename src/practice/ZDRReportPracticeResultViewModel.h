#pragma once

// The view model of the result screen and the answer card; it adds the fetch of a practice that
// was submitted earlier.

#include "practice/ZDRReportPracticeCommonViewModel.h"

#include "base/net/ZDRError.h"
#include "base/net/ZDRSignal.h"

#include <QJsonValue>

#include <functional>
#include <optional>

class ZDRReportPracticeResultViewModel : public ZDRReportPracticeCommonViewModel
{
    Q_OBJECT
public:
    // Questions read from one reply at most.
    static constexpr int kMaxQuestions = 1000;

    // Exactly one of info and error holds a value.
    using Completion = std::function<void(const std::optional<ZDRPracticeInfo> &info, const std::optional<ZDRError> &error)>;

    using ZDRReportPracticeCommonViewModel::ZDRReportPracticeCommonViewModel;

    // The submitted practice `submitId` from the service, as a practice info with its questions
    // and the answers given. A submit id of 0 sends nothing and never calls back. Disposing of the
    // returned subscription drops the reply.
    ZDRSubscription fetchPracticeDetail(quint64 submitId, Completion completion);

    // The reply's data ("items": questions with their "submit_answer") as a practice info.
    static ZDRPracticeInfo practiceInfoFromData(const QJsonValue &data);
};
