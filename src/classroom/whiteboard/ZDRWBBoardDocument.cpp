#include "classroom/whiteboard/ZDRWBBoardDocument.h"

#include "classroom/whiteboard/ZDRWBBoardRecord.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/Screen.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace {
ZDRWBSocketManager *socketManager() { return ZDRWBSocketManager::ZDRWBSocketManagerInstance(); }

// An element as the merge compares it: its key's hash, never 0 (0 stands for none known).
size_t elementHash(const QByteArray &key)
{
    const size_t h = qHash(key);
    return h ? h : 1;
}

// How many of the elements that arrived since the reconnect, from the first on, the history
// already ends with. The server sends the lesson's messages as it records them, so those of them
// that its history holds are its last ones, in the same order: an element that merely equals one
// further back (a stroke drawn again, a second clear) is a new one.
qsizetype overlapWithHistory(const QList<size_t> &historyTail, const QList<size_t> &held)
{
    for (qsizetype k = std::min(historyTail.size(), held.size()); k > 0; --k) {
        if (std::equal(held.cbegin(), held.cbegin() + k, historyTail.cend() - k))
            return k;
    }
    return 0;
}
} // namespace

ZDRWBBoardDocument::ZDRWBBoardDocument(QObject *parent)
    : QObject(parent), m_historyReader(new ZDRWBHistoryReader(this))
{
}

// ---------------------------------------------------------------- scale

qint64 ZDRWBBoardDocument::scaleForPix() const
{
    // A factor below one would divide every length by zero.
    return std::max<qint64>(1, m_scaleOverride.value_or(ZDRWBBoardRecord::wholeScale(platform::Screen::backingScaleFactor())));
}

double ZDRWBBoardDocument::parseReadyPackage(const QJsonObject &body)
{
    const qint64 s = scaleForPix();
    if (const auto scale = ZDRWBBoardRecord::scaleForCanvas(body, m_boardWidth, s))
        m_scaleValue = *scale;
    // Without a canvas size the board keeps the scale it has (one board point per canvas unit on
    // a board sized 16:9); the stroke view takes it too, or the pupil's strokes would have no width.
    return m_scaleValue / double(s);
}

// ---------------------------------------------------------------- history

void ZDRWBBoardDocument::fetchCacheDataWithTutorid(const QString &tutorId, HistoryCompletion completed)
{
    // A replay after a reconnect starts from the server's history again; what an earlier request
    // still brings is not replayed.
    const quint64 ticket = m_historyReader->cancel();
    m_wbCacheDrawArray.removeAllObjects();
    m_historyHashes.clear();
    const QString url = zdr::service::classroomCachePath() + tutorId + u"/cache/"_s;
    ZDRNetworkingManager::ZDRNetManagerInstance()->get(
        url, {}, this,
        [this, completed, ticket](ZDRNetTask *, const QJsonValue &reply) {
            // A refusal is not an empty history: the pupil is told that the board is not in step.
            const qint64 status = zj::int64(zj::object(reply.toObject(), "meta"_L1), "status"_L1);
            if (status != 0) {
                if (completed)
                    completed(ZDRError::apiError(status));
                return;
            }
            m_historyReader->read(
                ticket, reply, [this](const ZDRWBHistoryReader::Steps &steps) { beginReplay(steps); },
                [this](const ZDRWBHistoryReader::Step &step) { replayStep(step); },
                [completed] {
                    if (completed)
                        completed(std::nullopt);
                });
        },
        [completed](ZDRNetTask *, const ZDRError &error) {
            if (completed)
                completed(error);
        });
}

void ZDRWBBoardDocument::replayHistory(qint64 tutorRecordId, HistoryCompletion completed)
{
    const quint64 generation = ++m_historyGeneration;
    fetchCacheDataWithTutorid(QString::number(tutorRecordId),
                              [this, generation, completed](const std::optional<ZDRError> &failure) {
                                  if (generation != m_historyGeneration)
                                      return;
                                  applyHistory(!failure);
                                  if (completed)
                                      completed(failure);
                              });
}

void ZDRWBBoardDocument::cancelHistory()
{
    ++m_historyGeneration;
    m_historyReader->cancel();
}

void ZDRWBBoardDocument::replayWhole(const ZDRWBHistoryReader::Steps &steps)
{
    beginReplay(steps);
    for (const ZDRWBHistoryReader::Step &step : steps)
        replayStep(step);
}

void ZDRWBBoardDocument::beginReplay(const ZDRWBHistoryReader::Steps &steps)
{
    // The history's records follow its recorded "ready"s from the scale in force. The board takes
    // the scale the whole history leaves at once: what is live between the replay's slices (the
    // teacher's elements, the pupil's strokes) is scaled as it would be after a replay in one go.
    m_replayScaleValue = m_scaleValue;
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        if (it->isReady && ZDRWBBoardRecord::scaleForCanvas(it->body, m_boardWidth, scaleForPix())) {
            parseReadyPackage(it->body);
            break;
        }
    }
}

void ZDRWBBoardDocument::replayStep(const ZDRWBHistoryReader::Step &step)
{
    if (step.isReady) {
        m_replayScaleValue = ZDRWBBoardRecord::scaleForCanvas(step.body, m_boardWidth, scaleForPix())
                                 .value_or(m_replayScaleValue);
    } else {
        setDrawDataWithMsg(step.body, step.timestamp);
    }
}

void ZDRWBBoardDocument::setDrawDataWithMsg(const QJsonObject &element, double timestamp)
{
    // What the server has stored: the pupil's strokes among it are not sent or drawn again.
    QByteArray key = ZDRWBStrokeOutbox::elementKey(element);
    const size_t hash = elementHash(key);
    socketManager()->noteHistoryElementKey(key);
    key.clear();
    const double factor = m_replayScaleValue / double(scaleForPix());
    auto record = ZDRWBBoardRecord::fromElement(element, factor, ZDRWBBoardRecord::kReplayDefaultLineWidth);
    if (!record)
        return;
    record->timestamp = std::isfinite(timestamp) ? timestamp : 0;
    m_wbCacheDrawArray.addObject(record);
    m_historyHashes.append(hash);
}

void ZDRWBBoardDocument::applyHistory(bool read)
{
    // The history holds the pupil's strokes too, among the elements that arrived meanwhile: they
    // are left out when the two are lined up.
    QSet<size_t> ownHashes;
    if (read) {
        for (const ZDRWBStrokeOutbox::Stroke &stroke : socketManager()->strokeOutbox().strokes()) {
            for (const QByteArray &key : stroke.elementKeys)
                ownHashes.insert(elementHash(key));
        }
    }
    // The pupil's strokes the server has not acknowledged come from the socket manager, which
    // sends again those the history does not hold; they are drawn on top of it, once.
    const ZDRWBStrokeOutbox::Settled own = socketManager()->settleStrokesAfterReplay(read);
    const auto isOwn = [&own](const Record &r) { return own.ownRecords.contains(r.get()); };
    if (!read) {
        // Live strokes that arrived meanwhile stay on the board even without the history; the
        // canvas is drawn from the cache so that the pupil's own strokes are not drawn twice.
        for (const Record &r : m_wbTempDrawArray.toList()) {
            if (!isOwn(r))
                addDrawDataToCacheDic(r);
        }
        for (const Record &r : own.toDraw) {
            if (!m_drawDataDic.value(QString::number(r->canvasId)).toList().contains(r))
                addDrawDataToCacheDic(r);
        }
        m_wbTempDrawArray.removeAllObjects();
        m_heldHashes.clear();
        return;
    }
    // The history holds everything of the lesson: the cache is rebuilt from it, so a second replay
    // after a reconnect does not draw the lesson twice. What arrived meanwhile and the history
    // already holds is taken from the history only: drawn twice, it would also keep the board's
    // next replay from matching the image the board kept of it.
    m_drawDataDic.clear();
    QList<Record> held;
    QList<size_t> heldHashes;
    {
        const QList<Record> temp = m_wbTempDrawArray.toList();
        for (qsizetype i = 0; i < temp.size(); ++i) {
            if (isOwn(temp.at(i)))
                continue;
            held.append(temp.at(i));
            heldHashes.append(m_heldHashes.value(i));
        }
    }
    QList<size_t> historyTail;
    for (qsizetype i = m_historyHashes.size() - 1; i >= 0 && historyTail.size() < held.size(); --i) {
        if (!ownHashes.contains(m_historyHashes.at(i)))
            historyTail.prepend(m_historyHashes.at(i));
    }
    QList<Record> records = m_wbCacheDrawArray.toList();
    records += held.mid(overlapWithHistory(historyTail, heldHashes));
    for (const Record &r : records) {
        if (r->canvasId > 0)
            m_canvasId = r->canvasId;
    }
    records += own.toDraw;
    addDrawDataToCacheDic(records);
    m_wbTempDrawArray.removeAllObjects();
    m_heldHashes.clear();
    m_historyHashes.clear();
}

// ---------------------------------------------------------------- live elements and the cache

ZDRWBBoardDocument::Live ZDRWBBoardDocument::readLive(const QJsonObject &element, bool replayed)
{
    Live live;
    const qint64 canvas = zj::toInt64(element.value("canvas_id"_L1)).value_or(0);
    if (zj::text(element, "type"_L1) == "size"_L1 || canvas < 0)
        return live;
    if (canvas != m_canvasId && replayed) {
        m_canvasId = canvas;
        live.canvasChanged = true;
    }
    const double factor = m_scaleValue / double(scaleForPix());
    live.record = ZDRWBBoardRecord::fromElement(element, factor, ZDRWBBoardRecord::kLiveDefaultLineWidth);
    if (live.record && !replayed)
        live.elementHash = elementHash(ZDRWBStrokeOutbox::elementKey(element));
    return live;
}

void ZDRWBBoardDocument::keep(const Record &record, bool replayed)
{
    keep(Live{false, record, 0}, replayed);
}

void ZDRWBBoardDocument::keep(const Live &live, bool replayed)
{
    if (!live.record)
        return;
    if (replayed) {
        addDrawDataToCacheDic(live.record);
        return;
    }
    m_wbTempDrawArray.addObject(live.record);
    m_heldHashes.append(live.elementHash);
}

const ZDRWBBoardDocument::RecordList *ZDRWBBoardDocument::canvasRecords(qint64 canvasId) const
{
    const auto found = m_drawDataDic.constFind(QString::number(canvasId));
    return found == m_drawDataDic.cend() ? nullptr : &*found;
}

void ZDRWBBoardDocument::addDrawDataToCacheDic(const Record &record)
{
    if (!record)
        return;
    RecordList &list = m_drawDataDic[QString::number(record->canvasId)];
    if (record->type == "image"_L1) {
        const QList<Record> records = list.toList();
        const auto it =
            std::find_if(records.begin(), records.end(), [](const Record &r) { return r->type == "image"_L1; });
        if (it != records.end())
            list.removeObjectAtIndex(it - records.begin());
    }
    list.addObject(record);
}

void ZDRWBBoardDocument::addDrawDataToCacheDic(const QList<Record> &records)
{
    // A replay caches thousands of records, nearly all lines of one canvas: the canvas's list is
    // looked up again only when the canvas changes, and the records are fetched a few ahead.
    constexpr qsizetype kAhead = 8;
    RecordList *list = nullptr;
    qint64 listCanvas = 0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i + kAhead < records.size())
            __builtin_prefetch(records.at(i + kAhead).get());
        const Record &record = records.at(i);
        if (!record)
            continue;
        if (record->type == "image"_L1) {
            addDrawDataToCacheDic(record);
            list = nullptr; // a new key may have moved the lists
            continue;
        }
        if (!list || record->canvasId != listCanvas) {
            list = &m_drawDataDic[QString::number(record->canvasId)];
            listCanvas = record->canvasId;
        }
        list->addObject(record);
    }
}
