#pragma once

// The one object of the process that talks to the whiteboard server: per lesson one TCP
// connection (control handshake, heartbeats, receive check, read loop) and one UDP channel
// (heartbeats, stroke and image packets), with reassembly and de-duplication of whiteboard
// messages that arrive by either road. Everything runs on the main thread.

#include "classroom/whiteboard/ZDRWBFrameReader.h"
#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "classroom/whiteboard/ZDRWBSocketEngine.h"
#include "classroom/whiteboard/ZDRWBStrokeBuilder.h"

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
        int rejoinPeriodMs = 1000;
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
    // Ends the stroke in progress; the record is not used.
    void LogicSendLine(const ZDRWBSocketSendLineData *line = nullptr);
    void LogicDisconnectTeacher();
    void LogicEndReconnect();
    void LogicForceLeaveChannel();
    void LogicStartReconnect(std::shared_ptr<ZDRWBConnectionInfoModel> connInfo);
    void LogicClearSocketForQuickConnect();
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
    void endDrawingLine();
    const ZDRWBStrokeBuilder &stroke() const { return m_stroke; }

    // --- UDP channel and messages
    void startVerificationUdp(const QString &host, quint16 port, const QString &token);
    void closeUdpConnect();
    bool isUdpChannelUsable() const;
    quint16 udpLocalPort() const;
    QJsonObject convertIndependenceTcpMessageToUdpMessage(const QJsonObject &message) override;
    void sendImage(const QJsonObject &packetForm) override;
    // The complete messages of a TCP "message" body (also used by the history replay); empty
    // unless the body's "message" is a list.
    static QList<ZDRWBCompleteMessage> convertUdpMessageToTcpMessage(const QJsonObject &body)
    {
        return ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(body);
    }
    const ZDRWBMessageDeduplicator &messages() const { return m_messages; }

    // --- test seams
    void setTimingsForTesting(const Timings &t) { m_timings = t; }
    void setClockForTesting(std::function<qint64()> nowMs) { m_now = std::move(nowMs); }
    void setBackingScaleForTesting(std::optional<double> scale) { m_scaleOverride = scale; }
    // The running heartbeat timer's period in ms; -1 while it is stopped.
    int heartbeatIntervalMsForTesting() const { return m_heartbeatTimer.isActive() ? m_heartbeatTimer.interval() : -1; }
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
    void handleFrame(const ZDRWBFrameReader::Frame &frame);
    void successDispatch(const QString &action, QJsonObject body);
    void errorDispatch(const QString &action, const QJsonObject &body);
    void handleTcpMessage(const QJsonObject &body);
    void deliverTcpMessages(quint64 connection);
    void abortConnection(const QString &reason);
    void dropSocket(bool graceful);
    void startConnectTimer();
    void stopConnectTimer();
    void startHeartbeatTimer();
    void startReceiveCheck();
    void onReceiveCheck();
    void onRejoinTick();
    bool alive(quint64 connection) const { return m_connection == connection && m_socket; }
    qint64 now() const;

    void ensureUdpSocket();
    void sendUdp(const QByteArray &datagram);
    void onUdpHeartbeat();
    void onUdpReadyRead();
    void sendLineData(bool last);
    void sendTcpLineData();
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
    QTimer m_udpTimer;
    bool m_udpSkipTick = false;

    QPointer<QUdpSocket> m_udpSocket;
    QString m_udpHost;
    QHostAddress m_udpAddress;
    quint16 m_udpPort = kNoPort;
    QString m_udpToken;
    bool m_udpStarted = false;
    quint64 m_udpGeneration = 0;

    ZDRWBStrokeBuilder m_stroke;
    bool m_strokeActive = false;
    ZDRWBMessageDeduplicator m_messages;
    // The messages of the TCP frame being handled, delivered once its dispatch has returned.
    QList<ZDRWBCompleteMessage> m_tcpDeliveries;

    friend class ZDRWBSocketManagerDelegate;
};
