#pragma once

// The practice history's data: the undone practices of the local store and the pages of submitted
// practices that the service lists by month. Keeps no state; the record request reports on the main
// thread while the view model lives.

#include "practice/ZDRPracticeHistoryItemModel.h"
#include "practice/ZDRPracticeHistoryModel.h"
#include "practice/ZDRReportPracticeModel.h"

#include "base/net/ZDRError.h"
#include "base/net/ZDRSignal.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// A month of the done list.
struct ZDRPracticeHistorySection
{
    QString name;
    // "本月共答N道题目，正确率R%".
    QString subTitle;
    QList<ZDRPracticeHistoryItemModel> rows;
};
using ZDRPracticeHistorySections = QList<ZDRPracticeHistorySection>;

class ZDRPracticeHistoryViewModel : public QObject
{
    Q_OBJECT
public:
    // Records asked for per page.
    static constexpr int kPageCount = 100;
    // Bounds on one reply: a page asks for kPageCount records, so a reply of many times that is
    // not a page (each row is a widget of the list).
    static constexpr int kMaxMonths = 240;
    static constexpr int kMaxSubmitsPerMonth = 1000;
    static constexpr int kMaxRowsPerPage = 10 * kPageCount;

    using LocalCompletion = std::function<void(const QList<ZDRReportPracticeModel> &practices)>;
    // Exactly one of sections and error holds a value.
    using RecordCompletion =
        std::function<void(const std::optional<ZDRPracticeHistorySections> &sections, const std::optional<ZDRError> &error)>;

    using QObject::QObject;

    // The stored practices, one model each, highest id first; the completion runs before the call
    // returns (not at all when the store cannot be read).
    void fetchLocalUndonePractice(bool unused, const LocalCompletion &completion);

    // One page of submitted practices; "more" continues after `submitId`, the times (epoch seconds)
    // filter to a month when both are set. Disposing of the returned subscription drops the reply
    // still under way; one that is in is read into sections on a worker and handed over while the
    // view model lives.
    ZDRSubscription fetchPracticeRecord(bool more, quint64 submitId, quint64 startTime, quint64 endTime,
                                        RecordCompletion completion);

    // ---- Plain operations on data

    // An unfinished practice from the stored rows of one practice (all of the same id): its
    // questions in row order, resuming after the last answered question (or on the last one).
    static ZDRReportPracticeModel undonePracticeFromRows(const QList<ZDRPracticeHistoryModel> &rows);
    static QVariantMap recordParameters(bool more, quint64 submitId, quint64 startTime, quint64 endTime);
    // The reply's data ("month": [...]) as sections in reply order; months without a name or
    // without submits are left out.
    static ZDRPracticeHistorySections sectionsFromData(const QJsonValue &data);
    // Appends a page: its first month continues the last month on screen when the names match.
    static void addNewDatas(ZDRPracticeHistorySections &list, const ZDRPracticeHistorySections &page);
    // The number of the month's last day in the calendar (leap years included; 31 for a month
    // outside 1 to 12).
    static int lastDayOfMonth(int year, int month);
    // Local midnight at the start of the month's first day and the last second (23:59:59) of its
    // last day, as epoch seconds (0 for a text that names no date).
    static std::pair<quint64, quint64> monthRange(const QString &year, const QString &month);
};
