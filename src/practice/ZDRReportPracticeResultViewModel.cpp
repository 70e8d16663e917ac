/*
 * Fetches a submitted practice by id and turns its questions and given answers into a practice
 * info for the result screen and the answer card. The value handler and the error handler share
 * one completion, and an empty completion is never called.
 */
#include "practice/ZDRReportPracticeResultViewModel.h"

#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;
namespace json = zdr::json;

ZDRSubscription ZDRReportPracticeResultViewModel::fetchPracticeDetail(quint64 submitId, Completion completion)
{
    // Without an id, no request is made and an empty subscription is returned.
    if (submitId == 0)
        return {};
    auto shared = std::make_shared<Completion>(std::move(completion));
    // The id is a decimal number: it can only ever be one path segment.
    const QString path = u"%1/%2"_s.arg(zdr::service::practiceResultPath()).arg(submitId);
    return ZDRNetworkingManager::ZDRNetManagerInstance()->signalGET(path).subscribe(
        this,
        [shared](const QJsonValue &data) {
            if (*shared)
                (*shared)(practiceInfoFromData(data), std::nullopt);
        },
        [shared](const ZDRError &error) {
            if (*shared)
                (*shared)(std::nullopt, error);
        });
}

ZDRPracticeInfo ZDRReportPracticeResultViewModel::practiceInfoFromData(const QJsonValue &data)
{
    ZDRPracticeItems questions;
    ZDRPracticeAnswers answers;
    // Data that is not an object reads as an empty object, giving an info with no questions or
    // answers.
    const QJsonArray items = json::array(data.toObject(), "items"_L1);
    for (const QJsonValue &v : items) {
        if (questions.size() >= kMaxQuestions)
            break;
        if (!v.isObject())
            continue;
        const ZDRReportPracticeItemModel item = ZDRReportPracticeItemModel::fromJson(v.toObject());
        questions.append(item);
        if (!item.submit_answer().isEmpty())
            answers.insert(QString::number(item.questionId()), item.submit_answer());
    }
    ZDRPracticeInfo info;
    ZDRPracticeInfoEntry::setQuestions(info, questions);
    ZDRPracticeInfoEntry::setAnswers(info, answers);
    return info;
}
