#pragma once

// The one object of the process that talks to the whiteboard server: per lesson one TCP
// connection (control handshake, heartbeats, receive check, read loop) and one UDP channel
// (heartbeats, stroke and image packets), with reassembly and de-duplication of whiteboard
// messages that arrive by either road. Everything runs on the main thread.

#include "classroom/whiteboard/ZDRWBFrameReader.h"
#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "classroom/whiteboard/ZDRWBReconnectSchedule.h"
#include "classroom/whiteboard/ZDRWBSocketEngine.h"
#include "classroom/whiteboard/ZDRWBStrokeBuilder.h"
#include "classroom/whiteboard/ZDRWBStrokeOutbox.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <QTcpSocket>
#include <QUdpSocket>
class ZDRWBConnectionInfoModel;
class ZDRWBSocketManagerDelegate;
class ZDRWBSocketSendImageData;
class ZDRWBSocketSendLineData;

class ZDRWBSocketManager : public QObject, private ZDRWBFrameSink
{
    Q_OBJECT
public:
    // Periods of the protocol. Tests shorten them; `recordSecondMs` is the length of one second
    // of the connection record's heartbeat values.
    struct Timings
    {
        int connectDelayMs = 200;
        int connectTimeoutMs = 60000;
        int receiveCheckPeriodMs = 1000;
        int udpHeartbeatPeriodMs = 1000;
        // One tick of the rejoin timer, and one second of the reconnect time.
        int rejoinPeriodMs = 1000;
        // Waits between reconnect attempts: the first, then doubling up to the last; an attempt
        // that has not reached "join_ack" within its time-out is given up for the next.
        int reconnectFirstWaitMs = 200;
        int reconnectMaxWaitMs = 5000;
        int reconnectAttemptTimeoutMs = 10000;
        int closeGraceMs = 2000;
        double recordSecondMs = 1000;
    };
    static constexpr int kReadChunkBytes = 64 * 1024;
    // What the socket may hold unread. While a handler runs a modal prompt nothing is taken out of
    // the socket; beyond this bound the peer waits (TCP flow control) instead of filling memory.
    // Frames longer than this are gathered by the frame reader, whose own cap bounds them.
    static constexpr qint64 kSocketReadBufferBytes = 1024 * 1024;
    static constexpr quint16 kNoPort = 0;

    explicit ZDRWBSocketManager(QObject *parent = nullptr);
    ~ZDRWBSocketManager() override;

    static ZDRWBSocketManager *ZDRWBSocketManagerInstance();

    // --- the lesson's connection
    void LogicConnectTeacher(std::shared_ptr<ZDRWBConnectionInfoModel> connInfo);
    void LogicSendReady();
    void LogicSendLeave();
    void LogicSendDisconnect();
    bool LogicSendImage(const ZDRWBSocketSendImageData &image);
    // Ends the stroke in progress. `boardRecord` is the stroke as the board shows it: it is kept
    // with the stroke until the server has acknowledged it (see settleStrokesAfterReplay).
    void LogicSendLine(std::shared_ptr<ZDRWBSocketSendLineData> boardRecord = {});
    void LogicDisconnectTeacher();
    void LogicEndReconnect();
    void LogicForceLeaveChannel();
    void LogicStartReconnect(std::shared_ptr<ZDRWBConnectionInfoModel> connInfo);
    void LogicClearSocketForQuickConnect();
    // The lesson's connection is gone: connects again and again, with growing waits, until a
    // "join_ack" comes or the reconnect time (1.5 × `reConnectMaxDuration` seconds) is over; then
    // the delegate hears onWBLogicRejoinTimeout. A connection that drops while the lesson runs is
    // reported at once (onWBSocketDidDisconnect).
    void LogicReconnectTeacher(std::shared_ptr<ZDRWBConnectionInfoModel> connInfo);
    bool isReconnectRunning() const { return m_retry.running(); }
    bool isSocketConnected() const;
    // The receive time-out in seconds (30 when the record has none that is positive).
    double heartBeatCheck() const;
    void stopCheckTimeoutTimer();

    void setDelegate(ZDRWBSocketManagerDelegate *delegate) { m_delegate = delegate; }
    ZDRWBSocketManagerDelegate *delegate() const { return m_delegate; }
    bool needReConnect() const { return m_needReConnect; }
    void setNeedReConnect(bool v) { m_needReConnect = v; }
    bool reConnecting() const { return m_reConnecting; }
    void setReConnecting(bool v) { m_reConnecting = v; }
    bool isReady() const { return m_isReady; }
    bool isReadyAck() const { return m_isReadyAck; }
    bool hasJoinedChannel() const { return m_hasJoinedChannel; }
    qint32 reConnectMaxDuration() const { return m_reConnectMaxDuration; }
    std::shared_ptr<ZDRWBConnectionInfoModel> mConnInfo() const { return m_connInfo; }

    // --- strokes (board coordinates)
    void beganToDrawLine(QPointF point, qint32 canvasId, bool eraser);
    void drawingLine(QPointF point, double width, const QString &colorHexString, bool eraser);
    void setLineWidth(double width, const QString &colorHexString, bool eraser);
    void endDrawingLine(std::shared_ptr<ZDRWBSocketSendLineData> boardRecord = {});
    const ZDRWBStrokeBuilder &stroke() const { return m_stroke; }

    // --- UDP channel and messages
    void startVerificationUdp(const QString &host, quint16 port, const QString &token);
    void closeUdpConnect();
    bool isUdpChannelUsable() const;
    quint16 udpLocalPort() const;
    QHostAddress udpLocalAddress() const;
    // The local address that datagrams to `server` leave from; the wildcard of its family when the
    // system has no route to it.
    static QHostAddress sourceAddressFacing(const QHostAddress &server, quint16 port);
    QJsonObject convertIndependenceTcpMessageToUdpMessage(const QJsonObject &message) override;
    void sendImage(const QJsonObject &packetForm) override;
    // The complete messages of a TCP "message" body (also used by the history replay); empty
    // unless the body's "message" is a list.
    static QList<ZDRWBCompleteMessage> convertUdpMessageToTcpMessage(const QJsonObject &body)
    {
        return ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(body);
    }
    const ZDRWBMessageDeduplicator &messages() const { return m_messages; }

    // --- the pupil's unacknowledged strokes and the history replay
    // An element of the history being replayed.
    void noteHistoryElement(const QJsonObject &element) { m_outbox.noteHistoryElement(element); }
    // The same, with the element's key (ZDRWBStrokeOutbox::elementKey) already made.
    void noteHistoryElementKey(const QByteArray &key) { m_outbox.noteHistoryElementKey(key); }
    // The replay of this connection's history is over (`historyRead` unless it failed): strokes it
    // did not hold and the server has not acknowledged are written again now, once. Returns what
    // the board must show of the pupil's strokes on top of the history.
    ZDRWBStrokeOutbox::Settled settleStrokesAfterReplay(bool historyRead);
    const ZDRWBStrokeOutbox &strokeOutbox() const { return m_outbox; }

    // --- test seams
    void setTimingsForTesting(const Timings &t) { m_timings = t; }
    void setClockForTesting(std::function<qint64()> nowMs) { m_now = std::move(nowMs); }
    void setBackingScaleForTesting(std::optional<double> scale) { m_scaleOverride = scale; }
    // Resolves a UDP host name that is not an address; tests and fuzzing look nothing up.
    using HostLookup = std::function<void(const QString &host, std::function<void(const QList<QHostAddress> &)>)>;
    void setHostLookupForTesting(HostLookup lookup) { m_hostLookup = std::move(lookup); }
    // The running heartbeat timer's period in ms; -1 while it is stopped.
    int heartbeatIntervalMsForTesting() const { return m_heartbeatTimer.isActive() ? m_heartbeatTimer.interval() : -1; }
    // Bytes as if the current connection had read them, through the frame reader, the dispatch and
    // the delegate; with no socket, whatever the dispatch sends goes nowhere (fuzzing, tests).
    void receiveForTesting(QByteArrayView bytes);
    // Attempts the running (or last) reconnect has scheduled.
    int reconnectAttemptsForTesting() const { return m_retry.attempts(); }
    // Frames read from the server since this manager was made.
    quint64 framesReadForTesting() const { return m_framesRead; }

private:
    bool writeFrame(const QByteArray &frame, int tag) override;

    void wbConnect(quint64 attempt);
    void onConnected();
    void onReadyRead();
    void onBytesWritten(qint64 bytes);
    void onDisconnected();
    void onSocketError();
    // The TCP socket closed or failed outside a rejoin of the teacher: a connection that was up is
    // lost, a reconnect's attempt failed, or a first attempt is dropped (`failed`: logged as such).
    void handleSocketGone(bool failed);
    void handleFrame(const ZDRWBFrameReader::Frame &frame);
    void successDispatch(const QString &action, QJsonObject body);
    void errorDispatch(const QString &action, const QJsonObject &body);
    // The dispatch table: one handler per action for a reply, one for a refusal.
    struct Route;
    static const Route *routeFor(QStringView action);
    void onConnectAck(QJsonObject &body);
    void onJoinAck(QJsonObject &body);
    void onReadyAck(QJsonObject &body);
    void onReady(QJsonObject &body);
    void onMessage(QJsonObject &body);
    void onMessageAck(QJsonObject &body);
    void onModelChange(QJsonObject &body);
    void onLeave(QJsonObject &body);
    void onLeaveAck(QJsonObject &body);
    void onClassBegin(QJsonObject &body);
    void onClassOver(QJsonObject &body);
    void onConnectRefused(const QJsonObject &body);
    void onJoinRefused(const QJsonObject &body);
    void onReadyRefused(const QJsonObject &body);
    void onMessageRefused(const QJsonObject &body);
    void onNotify(const QJsonObject &body);
    void handleTcpMessage(const QJsonObject &body);
    void deliverTcpMessages(quint64 connection);
    void abortConnection(const QString &reason);
    void dropSocket(bool graceful);
    void startConnectTimer();
    void stopConnectTimer();
    void stopTryingAfterRefusal();
    void startHeartbeatTimer();
    void startReceiveCheck();
    void onReceiveCheck();
    void onRejoinTick();
    bool alive(quint64 connection) const { return m_connection == connection && (m_socket || m_readingWithoutSocket); }
    // Frames out of bytes read on `connection`, each dispatched; false once the connection ended.
    bool readFrames(QByteArrayView bytes, quint64 connection);
    qint64 now() const;

    void ensureUdpSocket();
    void sendUdp(const QByteArray &datagram);
    void onUdpHeartbeat();
    void onUdpReadyRead();
    void sendLineData(bool last);
    void sendTcpLineData(std::shared_ptr<ZDRWBSocketSendLineData> boardRecord);
    void connectionLost(const QString &reason);
    void retryAfterFailure(const QString &reason);
    void scheduleRetry();
    void retryAttempt();
    qint64 senderId() const;

    Timings m_timings;
    std::function<qint64()> m_now;
    std::optional<double> m_scaleOverride;

    ZDRWBSocketManagerDelegate *m_delegate = nullptr;
    std::shared_ptr<ZDRWBConnectionInfoModel> m_connInfo;
    std::unique_ptr<ZDRWBSocketEngine> m_engine;
    QPointer<QTcpSocket> m_socket;
    ZDRWBFrameReader m_reader;
    QByteArray m_readBuffer;
    QList<std::pair<qint64, int>> m_pendingTags; // (end offset of a frame, its tag)
    qint64 m_queuedBytes = 0;
    qint64 m_writtenBytes = 0;
    quint64 m_attempt = 0;    // cancels a delayed connect
    quint64 m_connection = 0; // drops work queued for a connection that has ended
    quint64 m_framesRead = 0;
    bool m_readingWithoutSocket = false;

    bool m_hasJoinedChannel = false;
    bool m_needReConnect = false;
    bool m_reConnecting = false;
    bool m_acceptOK = false;
    bool m_agoraOK = false;
    bool m_isReady = false;
    bool m_isReadyAck = false;
    qint32 m_reConnectMaxDuration = 20;
    qint32 m_reConnectCount = 0;
    std::optional<qint64> m_receiveDataDate;

    QTimer m_connectTimer;
    QTimer m_heartbeatTimer;
    QTimer m_checkTimeoutTimer;
    QTimer m_rejoinTimer;
    QTimer m_retryTimer;
    ZDRWBReconnectSchedule m_retry;
    bool m_connectionUp = false; // the current socket has connected
    QTimer m_udpTimer;
    bool m_udpSkipTick = false;

    QPointer<QUdpSocket> m_udpSocket;
    QString m_udpHost;
    QHostAddress m_udpAddress;
    quint16 m_udpPort = kNoPort;
    QString m_udpToken;
    QByteArray m_udpTokenField; // the token as the header carries it
    HostLookup m_hostLookup;
    bool m_udpStarted = false;
    quint64 m_udpGeneration = 0;

    ZDRWBStrokeBuilder m_stroke;
    bool m_strokeActive = false;
    ZDRWBMessageDeduplicator m_messages;
    ZDRWBStrokeOutbox m_outbox;
    // The messages of the TCP frame being handled, delivered once its dispatch has returned.
    QList<ZDRWBCompleteMessage> m_tcpDeliveries;

    friend class ZDRWBSocketManagerDelegate;
};
