#pragma once

// Fetches the questions of a new practice for one knowledge point.

#include "practice/ZDRReportPracticeCommonViewModel.h"
#include "practice/ZDRReportPracticeModel.h"

#include "base/net/ZDRSignal.h"

#include <optional>

class ZDRReportPracticeDetailViewModel : public ZDRReportPracticeCommonViewModel
{
    Q_OBJECT
public:
    using ZDRReportPracticeCommonViewModel::ZDRReportPracticeCommonViewModel;

    // POSTs exactly `parameters` ("id_type", "point_id", "grade", "subject") to the question fetch.
    // The signal delivers one value on the main thread, then completes: the practice, or nullopt
    // when the reply's data is missing or not an object. A non-zero status ends it with the API
    // error, a transport failure with that error. Disposing of the subscription cancels the request.
    ZDRSignal<std::optional<ZDRReportPracticeModel>> fetchPraticeDetail(const QVariantMap &parameters);
};
