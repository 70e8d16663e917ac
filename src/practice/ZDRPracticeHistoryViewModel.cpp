/*
 * Turns stored rows and service replies into the models of the history screen. Stored practices
 * become resumable models, and a reply's month list is read on a worker into bounded sections.
 * fetchPracticeRecord builds its query with recordParameters. A caller pages by appending each
 * page with addNewDatas, and filters to a month with the range from monthRange.
 */
#include "practice/ZDRPracticeHistoryViewModel.h"

#include "practice/store/ZDRDBManager.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRStringHelper.h"
#include "base/util/ZDRWorkerPool.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;
namespace json = zdr::json;

void ZDRPracticeHistoryViewModel::fetchLocalUndonePractice(bool unused, const LocalCompletion &completion)
{
    Q_UNUSED(unused);
    // Capturing the completion by reference relies on the store calling back before this call
    // returns.
    ZDRDBManager::defaultManager()->fetchLocalPracticeRecord([&completion](const ZDRDBManager::Practices &practices) {
        QList<ZDRReportPracticeModel> out;
        for (const auto &rows : practices)
            if (!rows.isEmpty())
                out.append(undonePracticeFromRows(rows));
        if (completion)
            completion(out);
    });
}

ZDRSubscription ZDRPracticeHistoryViewModel::fetchPracticeRecord(bool more, quint64 submitId, quint64 startTime,
                                                                 quint64 endTime, RecordCompletion completion)
{
    // The completion is moved into a shared pointer, so the success lambda, the worker's reply
    // lambda and the error lambda all call the same function without copying it.
    auto shared = std::make_shared<RecordCompletion>(std::move(completion));
    return ZDRNetworkingManager::ZDRNetManagerInstance()
        ->signalGET(zdr::service::practiceRecordListPath(), recordParameters(more, submitId, startTime, endTime))
        .subscribe(
            this,
            [this, shared](const QJsonValue &data) {
                // A page of a few MiB is many thousands of items to look at: read on a worker.
                ZDRWorkerPool::run(
                    this, [data] { return sectionsFromData(data); },
                    [shared](const ZDRPracticeHistorySections &sections) {
                        // An empty std::function is allowed here: the reply is still read, and
                        // then dropped.
                        if (*shared)
                            (*shared)(sections, std::nullopt);
                    });
            },
            [shared](const ZDRError &error) {
                if (*shared)
                    (*shared)(std::nullopt, error);
            });
}

ZDRReportPracticeModel ZDRPracticeHistoryViewModel::undonePracticeFromRows(const QList<ZDRPracticeHistoryModel> &rows)
{
    ZDRReportPracticeModel model;
    if (rows.isEmpty())
        return model;
    const ZDRPracticeHistoryModel &first = rows.first();
    model.setPractice_id(first.practice_id());
    // position is 1-based and names the question to resume on; rows are scanned in order, so the
    // last answered row decides. With 5 rows where rows 0 and 1 hold answers, i = 1 gives 1 + 2 =
    // 3. If row 4, the last, is answered, the result stays 5 instead of pointing past the end.
    // With no answers it stays 1.
    qint64 position = 1;
    QList<ZDRReportPracticeItemModel> items;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        items.append(rows.at(i).question());
        if (!rows.at(i).question().submit_answer().isEmpty())
            position = (i == rows.size() - 1) ? i + 1 : i + 2;
    }
    model.setItems(items);
    model.setTitle(u"%1-%2"_s.arg(first.subject(), first.knowledge()));
    model.setSubTitle(u"做到第%1题"_s.arg(position));
    model.setSubject(first.subject());
    model.setGrade(first.grade());
    model.setKnowledge(first.knowledge());
    model.setLocation(position);
    return model;
}

QVariantMap ZDRPracticeHistoryViewModel::recordParameters(bool more, quint64 submitId, quint64 startTime,
                                                          quint64 endTime)
{
    // count is always sent. submit_id is sent only for a following page, and the times only as a
    // pair, so a half-set range or monthRange's 0 for a bad text lists all months.
    QVariantMap p{{u"count"_s, kPageCount}};
    if (more)
        p.insert(u"submit_id"_s, QVariant::fromValue(submitId));
    if (startTime > 0 && endTime > 0) {
        p.insert(u"start_time"_s, QVariant::fromValue(startTime));
        p.insert(u"end_time"_s, QVariant::fromValue(endTime));
    }
    return p;
}

ZDRPracticeHistorySections ZDRPracticeHistoryViewModel::sectionsFromData(const QJsonValue &data)
{
    ZDRPracticeHistorySections sections;
    // rows counts the items kept over all months, so kMaxRowsPerPage caps the whole reply, not one
    // month. Once the cap is reached, the remaining months are not looked at.
    qsizetype rows = 0;
    const QJsonArray months = json::array(data.toObject(), "month"_L1);
    for (const QJsonValue &m : months) {
        if (sections.size() >= kMaxMonths || rows >= kMaxRowsPerPage)
            break;
        const QJsonObject month = m.toObject();
        const std::optional<QString> name = json::toText(month.value("name"_L1));
        const QJsonArray submits = json::array(month, "submits"_L1);
        // A month also drops out further down when every one of its submits fails fromJson, so
        // every section that is appended has at least one row.
        if (!name || name->isEmpty() || submits.isEmpty())
            continue;
        ZDRPracticeHistorySection section;
        section.name = json::bounded(*name, json::kMaxNameChars);
        // Both monthly figures are read with json::int64, and the chained arg calls fill %1 first
        // and then %2.
        section.subTitle = u"本月共答%1道题目，正确率%2%"_s.arg(json::int64(month, "total_count_monthly"_L1))
                               .arg(json::int64(month, "right_rate_monthly"_L1));
        for (const QJsonValue &s : submits) {
            if (section.rows.size() >= kMaxSubmitsPerMonth || rows >= kMaxRowsPerPage)
                break;
            if (auto item = ZDRPracticeHistoryItemModel::fromJson(s)) {
                section.rows.append(*item);
                ++rows;
            }
        }
        if (!section.rows.isEmpty())
            sections.append(section);
    }
    return sections;
}

void ZDRPracticeHistoryViewModel::addNewDatas(ZDRPracticeHistorySections &list, const ZDRPracticeHistorySections &page)
{
    for (qsizetype i = 0; i < page.size(); ++i) {
        // Only the page's first month can merge, and only into the last month held. A list ending
        // with month M of 100 rows plus a page starting with M of 40 rows gives one M of 140 rows,
        // and the page's other months are appended as they are. An empty page changes nothing.
        if (i == 0 && !list.isEmpty() && list.last().name == page.first().name)
            list.last().rows.append(page.first().rows);
        else
            list.append(page.at(i));
    }
}

int ZDRPracticeHistoryViewModel::lastDayOfMonth(int year, int month)
{
    // The calendar's own count, so that 29 February of a leap year is in its month. A month that
    // names no month counts 31; the range of such a text is 0 anyway.
    const int days = QDate(year, month, 1).daysInMonth();
    return days > 0 ? days : 31;
}

std::pair<quint64, quint64> ZDRPracticeHistoryViewModel::monthRange(const QString &year, const QString &month)
{
    const qint64 y = year.toLongLong();
    const qint64 m = month.toLongLong();
    // The numbers are clamped before the conversion to int, so a huge year or month cannot
    // overflow. An out-of-range value reaches QDate as an invalid date and so gets 31. The time
    // texts below still use the unclamped numbers.
    const int d = lastDayOfMonth(int(qBound(qint64(-1), y, qint64(9999))), int(qBound(qint64(-1), m, qint64(13))));
    // The service counts both ends as part of the range: the end is the last second of the last
    // day, so that records of that whole day are listed.
    const QString start = ZDRStringHelper::timeStringToTimeStamp(u"%1-%2-%3 00:00:00"_s.arg(y).arg(m).arg(1));
    const QString end = ZDRStringHelper::timeStringToTimeStamp(u"%1-%2-%3 23:59:59"_s.arg(y).arg(m).arg(d));
    return {start.toULongLong(), end.toULongLong()};
}
