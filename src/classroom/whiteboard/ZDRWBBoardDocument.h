#pragma once

// The board's content apart from how it is drawn: the records of every canvas in board
// coordinates, the canvas on show, the board scale the server's canvas size gives, the history's
// replay (asked for, followed through its recorded scales, merged with what arrived meanwhile and
// with the pupil's strokes the server has not acknowledged yet) and the live elements. It owns no
// widget: the lesson controller draws what it holds on the stroke view. Main thread only.

#include "classroom/whiteboard/ZDRWBHistoryReader.h"
#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"
#include "base/net/ZDRError.h"
#include "base/util/ZDRSafeMutableArray.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ZDRWBBoardDocument : public QObject
{
    Q_OBJECT
public:
    using Record = std::shared_ptr<ZDRWBSocketSendBaseData>;
    // The whiteboard lists may be read from any thread (the lock is uncontended on the main one).
    using RecordList = ZDRSafeMutableArray<Record>;

    explicit ZDRWBBoardDocument(QObject *parent = nullptr);

    // ---- scale
    // Device pixels per board point: the screen's, whole, at least one.
    qint64 scaleForPix() const;
    void setBackingScaleForTesting(std::optional<qint64> scale) { m_scaleOverride = scale; }
    // The board's width in points as the window laid it out; the server's canvas width maps onto it.
    void setBoardWidth(double width) { m_boardWidth = width; }
    // Takes the board scale of a "ready" that names the canvas size (a body without one keeps the
    // scale in force). Returns the stroke view's scale: the board scale per device pixel.
    double parseReadyPackage(const QJsonObject &body);
    double scaleValue() const { return m_scaleValue; }
    qint64 canvasId() const { return m_canvasId; }

    // ---- history
    using HistoryCompletion = std::function<void(const std::optional<ZDRError> &failure)>;
    // Asks for the lesson's history and replays it into the history list, in slices; `completed`
    // hears the failure, or none once the last step is in.
    void fetchCacheDataWithTutorid(const QString &tutorId, HistoryCompletion completed);
    // The replay of this connection: as fetchCacheDataWithTutorid, then the history is merged
    // (applyHistory) before `completed` runs. A later replay drops what an earlier one still brings.
    void replayHistory(qint64 tutorRecordId, HistoryCompletion completed);
    // Drops the replay under way.
    void cancelHistory();
    // A history reply, or its items in either form, replayed at once.
    void parseDrawDataWithUrl(const QJsonValue &reply) { replayWhole(ZDRWBHistoryReader::steps(reply)); }
    void parseDrawTcpWithData(const QJsonArray &items) { replayWhole(ZDRWBHistoryReader::tcpSteps(items)); }
    void parseDrawUdpWithData(const QJsonArray &items) { replayWhole(ZDRWBHistoryReader::udpSteps(items)); }
    void replayWhole(const ZDRWBHistoryReader::Steps &steps);
    void beginReplay(const ZDRWBHistoryReader::Steps &steps);
    void replayStep(const ZDRWBHistoryReader::Step &step);
    void setDrawDataWithMsg(const QJsonObject &element, double timestamp);
    // The replay is over (`read` unless the history failed): the cache is rebuilt from the
    // history, what arrived meanwhile and the pupil's strokes the server has not acknowledged
    // (once each); the board moves to the history's last canvas. Without the history the cache
    // keeps what it had and takes what arrived meanwhile.
    void applyHistory(bool read);

    // ---- live elements
    struct Live
    {
        bool canvasChanged = false; // the element is on another canvas, now the one on show
        Record record;              // the element in board coordinates, or none
        size_t elementHash = 0;     // the element as the history would hold it; 0 once replayed
    };
    // A live element, read: nothing is kept yet (keep() does), so that a changed canvas can be
    // drawn before the element is drawn over it. `replayed` once the history is in.
    Live readLive(const QJsonObject &element, bool replayed);
    // Keeps a record: in the cache once the history is in, else held until the replay ends (the
    // replay clears the board and draws it again over the history).
    void keep(const Record &record, bool replayed);
    // A live element's record, kept as above; while held, it is matched with the history by its
    // element so that what the history already holds is not kept twice.
    void keep(const Live &live, bool replayed);

    // ---- the cache
    void addDrawDataToCacheDic(const Record &record);
    // Each record as addDrawDataToCacheDic(record) adds it, in order.
    void addDrawDataToCacheDic(const QList<Record> &records);
    // The records of a canvas in drawing order, or nullptr when it has none.
    const RecordList *canvasRecords(qint64 canvasId) const;
    QList<Record> cachedRecords(qint64 canvasId) const { return m_drawDataDic.value(QString::number(canvasId)).toList(); }
    QList<Record> wbCacheDrawArray() const { return m_wbCacheDrawArray.toList(); }
    QList<Record> wbTempDrawArray() const { return m_wbTempDrawArray.toList(); }

private:
    std::optional<qint64> m_scaleOverride;
    double m_boardWidth = 0;
    qint64 m_canvasId = 1;
    double m_scaleValue = 1;
    double m_replayScaleValue = 1; // the scale of the history's records being replayed
    RecordList m_wbCacheDrawArray;
    RecordList m_wbTempDrawArray;
    // Beside the history list and the holding list, their elements' hashes (0: none known), in
    // the same order, for the merge to tell what the history already holds.
    QList<size_t> m_historyHashes;
    QList<size_t> m_heldHashes;
    QHash<QString, RecordList> m_drawDataDic;
    ZDRWBHistoryReader *m_historyReader = nullptr;
    quint64 m_historyGeneration = 0;
};
