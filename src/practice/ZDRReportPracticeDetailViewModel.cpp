/*
 * Fetches a practice's questions by POSTing the parameters and turns the reply's data into a
 * practice model. Each subscription to the returned signal subscribes to the reply signal and
 * forwards its value, error or completion to the subscriber.
 */
#include "practice/ZDRReportPracticeDetailViewModel.h"

#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"

#include <memory>

ZDRSignal<std::optional<ZDRReportPracticeModel>>
ZDRReportPracticeDetailViewModel::fetchPraticeDetail(const QVariantMap &parameters)
{
    using Result = std::optional<ZDRReportPracticeModel>;
    const ZDRSignal<QJsonValue> reply =
        ZDRNetworkingManager::ZDRNetManagerInstance()->signalPOST(zdr::service::practiceDetailPath(), parameters);
    return ZDRSignal<Result>([reply](const ZDRSignal<Result>::Sink &sink) {
        // The subscription is held in a shared pointer so the dispose callback can keep it after
        // this lambda returns.
        auto subscription = std::make_shared<ZDRSubscription>(reply.subscribe(
            nullptr,
            [sink](const QJsonValue &data) {
                sink.sendNext(data.isObject() ? Result(ZDRReportPracticeModel::fromJson(data.toObject()))
                                              : Result());
            },
            [sink](const ZDRError &error) { sink.sendError(error); }, [sink] { sink.sendCompleted(); }));
        return [subscription] { subscription->dispose(); };
    });
}
