/*
 * Keeps the whiteboard's TCP link to the lesson server and a side UDP channel for live strokes. A
 * TCP socket is opened after a delay, its bytes are cut into frames, and each frame's JSON is
 * routed by its "action" to a success or refusal handler that tells the delegate. m_attempt
 * cancels stale delayed connects. m_connection is a socket generation bumped by every new or
 * dropped socket, and it is checked again with alive() after delegate calls that may drop the
 * socket. Timers drive the connect time-out, heartbeats, the receive check, rejoin ticks, UDP
 * heartbeats and the reconnect backoff run by m_retry. Strokes go out over UDP while drawn and as
 * one TCP message at the end, which the outbox keeps until the server acknowledges it.
 */
#include "classroom/whiteboard/ZDRWBSocketManager.h"

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRWBBoardRecord.h"
#include "classroom/whiteboard/ZDRWBSocketManagerDelegate.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketTool.h"
#include "classroom/whiteboard/ZDRWBUdpHeader.h"
#include "platform/Screen.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

// A line per received frame: off unless QT_LOGGING_RULES="zdr.whiteboard.socket.debug=true".
Q_LOGGING_CATEGORY(lcWhiteboardSocket, "zdr.whiteboard.socket", QtInfoMsg)

namespace {
// Every constructed manager, added by the constructor and removed by the destructor, so a dying
// delegate can find the managers that still point at it; the function-local static is built on
// first use.
QList<ZDRWBSocketManager *> &liveManagers()
{
    static QList<ZDRWBSocketManager *> list;
    return list;
}

// Only 1 to 65535 pass, so a later quint16 cast never truncates: 70000 would otherwise become
// 4464, and 0 or a negative value is refused.
bool validPort(qint64 port)
{
    return port >= 1 && port <= 65535;
}
} // namespace

// Nulls m_delegate in each live manager that points at this delegate, so every later callback, all
// of which test m_delegate first, skips it instead of calling a destroyed object.
ZDRWBSocketManagerDelegate::~ZDRWBSocketManagerDelegate()
{
    for (ZDRWBSocketManager *m : liveManagers()) {
        if (m->m_delegate == this)
            m->m_delegate = nullptr;
    }
}

// Default handling of a reassembled message: its JSON form goes to the plain message callback, so
// a delegate that only overrides onWBSocketDidMessage still receives complete messages.
void ZDRWBSocketManagerDelegate::onWBSocketDidCompleteMessage(const ZDRWBCompleteMessage &message)
{
    onWBSocketDidMessage(message.toJson());
}

// Registers the manager and wires the timers; only the connect and retry timers are single-shot,
// the others repeat until stopped.
ZDRWBSocketManager::ZDRWBSocketManager(QObject *parent) : QObject(parent)
{
    liveManagers().append(this);
    for (QTimer *t : {&m_connectTimer, &m_heartbeatTimer, &m_checkTimeoutTimer, &m_rejoinTimer, &m_udpTimer, &m_retryTimer})
        t->setTimerType(Qt::PreciseTimer);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        stopConnectTimer();
        // While a reconnect schedule runs, a connect that does not finish in time counts as one
        // failed attempt and leads to the next wait rather than to a report.
        if (m_retry.running()) {
            retryAfterFailure(u"白板重连超时"_s);
            return;
        }
        if (m_delegate)
            m_delegate->onWBConnectTimeout();
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ZDRWBSocketManager::retryAttempt);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] {
        // A heartbeat tick after LogicDisconnectTeacher has reset the engine sends nothing.
        if (m_engine)
            m_engine->sendHeartbeatPack(this);
    });
    connect(&m_checkTimeoutTimer, &QTimer::timeout, this, &ZDRWBSocketManager::onReceiveCheck);
    connect(&m_rejoinTimer, &QTimer::timeout, this, &ZDRWBSocketManager::onRejoinTick);
    connect(&m_udpTimer, &QTimer::timeout, this, &ZDRWBSocketManager::onUdpHeartbeat);
}

// The socket's signals are cut before abort(), because abort can emit disconnected and
// errorOccurred, and those would reach slots of a manager already being destroyed.
ZDRWBSocketManager::~ZDRWBSocketManager()
{
    liveManagers().removeOne(this);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

ZDRWBSocketManager *ZDRWBSocketManager::ZDRWBSocketManagerInstance()
{
    // Created once on first call, with no parent, and never deleted.
    static ZDRWBSocketManager *instance = new ZDRWBSocketManager;
    return instance;
}

// Milliseconds from an injected clock when m_now is set, otherwise from one monotonic timer shared
// by all managers and started on the first call, so values are only comparable with each other and
// are not wall time.
qint64 ZDRWBSocketManager::now() const
{
    if (m_now)
        return m_now();
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

qint64 ZDRWBSocketManager::senderId() const
{
    return ZDRAppUtils::loadUserId();
}

// ---------------------------------------------------------------- connection

void ZDRWBSocketManager::LogicConnectTeacher(std::shared_ptr<ZDRWBConnectionInfoModel> connInfo)
{
    // Starts a fresh session: new engine, ready flags cleared, outbox marked for replay and any
    // running reconnect schedule stopped. The bumped m_attempt is captured, so a later connect,
    // reconnect or disconnect that bumps it again makes this delayed wbConnect return at once.
    m_connInfo = std::move(connInfo);
    m_engine = std::make_unique<ZDRWBSocketEngine>();
    m_isReady = m_isReadyAck = m_agoraOK = m_acceptOK = false;
    m_outbox.setReplayDue(true);
    m_retry.stop();
    m_retryTimer.stop();
    const quint64 attempt = ++m_attempt;
    QTimer::singleShot(m_timings.connectDelayMs, this, [this, attempt] { wbConnect(attempt); });
}

void ZDRWBSocketManager::wbConnect(quint64 attempt)
{
    // A superseded attempt, or one with no connection info, does nothing.
    if (attempt != m_attempt || !m_connInfo)
        return;
    if (isSocketConnected())
        return;
    // A leftover socket that is not connected is torn down before a new one is made.
    if (m_socket)
        dropSocket(false);
    // Armed before the address is checked, so a refused address still ends in a time-out report or
    // a retry.
    startConnectTimer();
    const ZDRWBConnectionInfoModel &info = *m_connInfo;
    if (info.host.trimmed().isEmpty() || !validPort(info.port)) {
        // Refused rather than truncated; the connect time-out reports it.
        writeLogToDisk(u"白板连接地址无效:"_s + info.host + u":"_s + QString::number(info.port));
        return;
    }
    auto *socket = new QTcpSocket(this);
    // Caps how much Qt buffers unread, so a fast sender cannot grow memory without bound between
    // reads.
    socket->setReadBufferSize(kSocketReadBufferBytes);
    m_socket = socket;
    m_connectionUp = false;
    // A new generation for the new socket. Reader, tag list and byte counters start over because
    // onBytesWritten matches tags against byte offsets counted within one socket only.
    ++m_connection;
    m_reader.reset();
    m_pendingTags.clear();
    m_queuedBytes = m_writtenBytes = 0;
    connect(socket, &QTcpSocket::connected, this, &ZDRWBSocketManager::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &ZDRWBSocketManager::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &ZDRWBSocketManager::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &ZDRWBSocketManager::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &ZDRWBSocketManager::onSocketError);
    socket->connectToHost(info.host, quint16(info.port));
}

void ZDRWBSocketManager::onConnected()
{
    // Signals from a socket that was already replaced or dropped are ignored; without an engine
    // nothing could be sent.
    if (sender() != m_socket || !m_engine)
        return;
    // Turns off Nagle's algorithm so small frames such as heartbeats and strokes are not held
    // back.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connectionUp = true;
    const quint64 connection = m_connection;
    // The first connection sends a connect; when m_needReConnect is set the delegate's counters
    // are reset first and a reconnect is sent with the stored reconnect token state in m_connInfo.
    if (!m_needReConnect) {
        m_engine->sendConnect(this, *m_connInfo);
    } else {
        if (m_delegate)
            m_delegate->resetRejoinCount();
        if (m_delegate && alive(connection))
            m_delegate->resetShowNetNotify();
        // A delegate callback may have dropped this socket; then nothing is sent and no timers
        // start for it.
        if (!alive(connection))
            return;
        m_engine->sendReConnect(this, *m_connInfo);
    }
    // Heartbeats and the receive check begin only once the link is up.
    startHeartbeatTimer();
    startReceiveCheck();
}

void ZDRWBSocketManager::onReadyRead()
{
    if (sender() != m_socket)
        return;
    const quint64 connection = m_connection;
    // One buffer for every read: a fresh 64 KiB block per read costs the allocator more than the
    // frames do. Qt never emits readyRead again while this slot runs, not even from an event loop
    // a delegate starts, so no second read overwrites frames this one is still taking out.
    m_readBuffer.resize(kReadChunkBytes);
    // Reads until Qt reports no more bytes or the connection changes. Each successful read stamps
    // m_receiveDataDate, which onReceiveCheck measures silence from.
    while (alive(connection) && m_socket->bytesAvailable() > 0) {
        const qint64 n = m_socket->read(m_readBuffer.data(), kReadChunkBytes);
        if (n <= 0)
            break;
        m_receiveDataDate = now();
        // false means the connection was aborted or replaced while frames were handled, so the
        // loop must not touch m_socket again.
        if (!readFrames(QByteArrayView(m_readBuffer.constData(), n), connection))
            return;
    }
}

// Takes every complete frame out of the bytes, dispatching each one and then delivering any TCP
// messages it produced before the next frame is read. A reader that reports a bad frame length
// aborts the connection. The return value tells the caller whether the same connection is still
// current.
bool ZDRWBSocketManager::readFrames(QByteArrayView rest, quint64 connection)
{
    while (alive(connection)) {
        std::optional<ZDRWBFrameReader::Frame> frame = m_reader.read(rest);
        if (!frame)
            break;
        handleFrame(*frame);
        if (!m_tcpDeliveries.isEmpty())
            deliverTcpMessages(connection);
    }
    if (alive(connection) && m_reader.failed()) {
        abortConnection(u"白板帧长度无效:"_s + QString::number(m_reader.failedLength()));
        return false;
    }
    return alive(connection);
}

// Feeds raw bytes through the same frame path without a socket, creating an engine and empty
// connection info when none exist; m_readingWithoutSocket is set only for the length of the call.
void ZDRWBSocketManager::receiveForTesting(QByteArrayView bytes)
{
    if (!m_engine)
        m_engine = std::make_unique<ZDRWBSocketEngine>();
    if (!m_connInfo)
        m_connInfo = std::make_shared<ZDRWBConnectionInfoModel>();
    m_readingWithoutSocket = true;
    readFrames(bytes, m_connection);
    m_readingWithoutSocket = false;
}

void ZDRWBSocketManager::handleFrame(const ZDRWBFrameReader::Frame &frame)
{
    if (!m_engine)
        return;
    // Counted before parsing, so frames whose body is rejected are counted too.
    ++m_framesRead;
    // Parsed as it came, without a detour through a string. The JSON parser refuses a body that is
    // not UTF-8 (bytes beyond ASCII can only stand in its texts, and those it decodes strictly), so
    // one pass both checks and parses it.
    auto parsed = zj::parseObject(frame.body);
    // A body that is not a JSON object, or not valid UTF-8, is dropped without a reply or a log
    // line.
    if (!parsed)
        return;
    QJsonObject body = std::move(*parsed);
    ZDRWBSocketEngine::logReceived(frame.body, body);
    const qint64 code = zj::int64(body, "code"_L1);
    const QString action = zj::text(body, "action"_L1);
    // Any non-zero code counts as a refusal and goes to the row's refusal handler; code 0 goes to
    // its success handler.
    if (code != 0)
        errorDispatch(action, body);
    else
        successDispatch(action, std::move(body));
}

// One row per action the server sends: what a reply with code 0 does, and what a refusal (any
// other code) does. Actions without a row ("disconnect", "heartbeat_ack", "join", anything
// unknown) and refusals without a handler are dropped.
struct ZDRWBSocketManager::Route
{
    QLatin1StringView action;
    // Success handlers get the body as a mutable reference so they can change it before passing it
    // on, as onReadyAck does with "code".
    void (ZDRWBSocketManager::*onSuccess)(QJsonObject &body);
    void (ZDRWBSocketManager::*onRefusal)(const QJsonObject &body);
};

// Linear search over a fixed table of twelve rows, compared exactly and case-sensitively; the
// first matching row wins and null means an unknown action.
const ZDRWBSocketManager::Route *ZDRWBSocketManager::routeFor(QStringView action)
{
    static constexpr Route kRoutes[] = {
        {"connect_ack"_L1, &ZDRWBSocketManager::onConnectAck, &ZDRWBSocketManager::onConnectRefused},
        {"join_ack"_L1, &ZDRWBSocketManager::onJoinAck, &ZDRWBSocketManager::onJoinRefused},
        {"ready_ack"_L1, &ZDRWBSocketManager::onReadyAck, &ZDRWBSocketManager::onReadyRefused},
        {"ready"_L1, &ZDRWBSocketManager::onReady, nullptr},
        {"message"_L1, &ZDRWBSocketManager::onMessage, nullptr},
        {"message_ack"_L1, &ZDRWBSocketManager::onMessageAck, &ZDRWBSocketManager::onMessageRefused},
        {"model_change"_L1, &ZDRWBSocketManager::onModelChange, nullptr},
        {"leave"_L1, &ZDRWBSocketManager::onLeave, nullptr},
        {"leave_ack"_L1, &ZDRWBSocketManager::onLeaveAck, nullptr},
        {"class_begin"_L1, &ZDRWBSocketManager::onClassBegin, nullptr},
        {"class_over"_L1, &ZDRWBSocketManager::onClassOver, nullptr},
        {"notify"_L1, nullptr, &ZDRWBSocketManager::onNotify},
    };
    for (const Route &route : kRoutes) {
        if (action == route.action)
            return &route;
    }
    return nullptr;
}

void ZDRWBSocketManager::successDispatch(const QString &action, QJsonObject body)
{
    qCDebug(lcWhiteboardSocket).noquote() << "socketmessage:" << action;
    // A row whose success handler is null, such as "notify", drops a code-0 reply.
    if (const Route *route = routeFor(action); route && route->onSuccess)
        (this->*route->onSuccess)(body);
}

void ZDRWBSocketManager::errorDispatch(const QString &action, const QJsonObject &body)
{
    if (const Route *route = routeFor(action); route && route->onRefusal)
        (this->*route->onRefusal)(body);
}

// Stores the server's reconnect limit, clamped into 0 to 2147483647 (for example -5 becomes 0 and
// 5000000000 becomes 2147483647); without the key the previous value stays. The reconnect token
// (empty when absent) is kept, and join is sent before the delegate hears of the connect.
void ZDRWBSocketManager::onConnectAck(QJsonObject &body)
{
    if (body.contains("re_connect_max_duration"_L1))
        m_reConnectMaxDuration = qint32(std::clamp<qint64>(zj::int64(body, "re_connect_max_duration"_L1), 0,
                                                            std::numeric_limits<qint32>::max()));
    m_connInfo->tokenForReconnect = zj::text(body, "token"_L1, u""_s);
    m_engine->sendJoin(this, *m_connInfo);
    if (m_delegate)
        m_delegate->onWBSocketDidConnect(body);
}

void ZDRWBSocketManager::onReadyAck(QJsonObject &body)
{
    stopConnectTimer();
    // Unmuting the microphone belongs to the audio/video layer, which reacts to the delegate.
    m_isReadyAck = true;
    // The teacher counts as ready only when user_id_list holds the id as a string; a numeric entry
    // never matches.
    const QString teacher = QString::number(m_connInfo->teacherId);
    bool found = false;
    for (const QJsonValue &v : zj::array(body, "user_id_list"_L1)) {
        if (v.isString() && v.toString() == teacher)
            found = true;
    }
    // Found: both flags are cleared. Not found: m_isReadyAck stays set and the delegate receives
    // the body with "code" replaced by the string "99999".
    if (found)
        m_isReadyAck = m_isReady = false;
    else
        body.insert("code"_L1, u"99999"_s);
    if (m_delegate)
        m_delegate->onWBSocketDidReadyAck(body);
}

void ZDRWBSocketManager::onReady(QJsonObject &body)
{
    // Ready frames from the recorder agent are ignored completely.
    if (zj::text(body, "from_user_agent"_L1) == "useragent://recorder"_L1)
        return;
    // The teacher is named by the id's text; a number there is someone else's form.
    const QJsonValue from = body.value("from_user_id"_L1);
    if (from.isString() && from.toString() == QString::number(m_connInfo->teacherId))
        m_isReady = true;
    // m_isReady may already be set from an earlier ready, so the teacher's ready and a ready that
    // follows it both report readiness once and clear the flags; any other ready is passed on as a
    // role message.
    if (m_isReady) {
        m_isReadyAck = m_isReady = false;
        if (m_delegate)
            m_delegate->onWBSocketDidReady(body);
    } else if (m_delegate) {
        m_delegate->onWBSocketDidReaceiveRole(body);
    }
}

void ZDRWBSocketManager::onMessage(QJsonObject &body)
{
    if (m_delegate)
        handleTcpMessage(body);
}

// Lets the outbox release the stroke whose message_id the server confirmed.
void ZDRWBSocketManager::onMessageAck(QJsonObject &body) { m_outbox.acknowledged(zj::int64(body, "message_id"_L1)); }

void ZDRWBSocketManager::onModelChange(QJsonObject &body)
{
    if (m_delegate)
        m_delegate->onWBSocketDidMessage(body);
}

void ZDRWBSocketManager::onLeave(QJsonObject &body)
{
    if (m_delegate)
        m_delegate->onWBSocketDidLeave(body);
}

void ZDRWBSocketManager::onLeaveAck(QJsonObject &body)
{
    if (m_delegate)
        m_delegate->onWBSocketDidLeaveAck(body);
}

void ZDRWBSocketManager::onJoinAck(QJsonObject &body)
{
    // Captured before the delegate call so that a callback that drops the socket stops the UDP
    // setup below.
    const quint64 connection = m_connection;
    stopConnectTimer();
    // Back in the lesson: the reconnect is over.
    m_retry.stop();
    m_retryTimer.stop();
    if (m_delegate)
        m_delegate->onWBSocketJoinChannel(QString::number(m_connInfo->tutorRecordId));
    if (!alive(connection))
        return;
    const QString host = zj::text(body, "udp_host"_L1);
    const qint64 port = zj::int64(body, "udp_port"_L1);
    const QString token = zj::text(body, "udp_token"_L1);
    // Port 0 means the server offers no UDP channel and is passed over silently; any other
    // out-of-range port is logged.
    if (validPort(port))
        startVerificationUdp(host, quint16(port), token);
    else if (port != 0)
        writeLogToDisk(u"UDP端口无效:"_s + QString::number(port));
    if (m_delegate)
        m_delegate->onWBSocketDidJoinAck(body);
}

void ZDRWBSocketManager::onClassBegin(QJsonObject &body)
{
    // A class start clears any half-finished ready exchange.
    m_isReady = m_isReadyAck = false;
    if (m_delegate)
        m_delegate->onWBSocketDidClassBegin(body);
}

void ZDRWBSocketManager::onClassOver(QJsonObject &body)
{
    if (m_delegate)
        m_delegate->onWBSocketDidClassEnd(body);
}

// Refusal handlers for connect and join call this; the ready refusal stops only the connect timer
// and leaves a running schedule going.
void ZDRWBSocketManager::stopTryingAfterRefusal()
{
    // A refusal is an answer, not a lost connection: nothing is tried again.
    m_retry.stop();
    m_retryTimer.stop();
    stopConnectTimer();
}

void ZDRWBSocketManager::onConnectRefused(const QJsonObject &body)
{
    stopTryingAfterRefusal();
    if (m_delegate)
        m_delegate->onWBSocketDidConnect(body);
}

void ZDRWBSocketManager::onJoinRefused(const QJsonObject &body)
{
    stopTryingAfterRefusal();
    if (m_delegate)
        m_delegate->onWBSocketDidJoinAck(body);
}

void ZDRWBSocketManager::onReadyRefused(const QJsonObject &body)
{
    stopConnectTimer();
    if (m_delegate)
        m_delegate->onWBSocketDidReadyAck(body);
}

void ZDRWBSocketManager::onMessageRefused(const QJsonObject &body)
{
    if (m_delegate)
        m_delegate->onWBSocketDidMessage(body);
}

void ZDRWBSocketManager::onNotify(const QJsonObject &body)
{
    if (m_delegate)
        m_delegate->onWBSocketDidNotify(body);
}

// Replaces the pending list with what the message tracker returns for this body; readFrames
// empties it after each frame, so nothing is pending when a new one is set.
void ZDRWBSocketManager::handleTcpMessage(const QJsonObject &body)
{
    // Delivered once the frame's dispatch has returned, before the next frame is read (onReadyRead).
    m_tcpDeliveries = m_messages.tcpBody(body);
}

// The list is taken out first, so the member is empty even when delivery stops because the
// connection changed. Each message is marked delivered over TCP before the delegate sees it.
void ZDRWBSocketManager::deliverTcpMessages(quint64 connection)
{
    const QList<ZDRWBCompleteMessage> messages = std::exchange(m_tcpDeliveries, {});
    for (const ZDRWBCompleteMessage &m : messages) {
        if (!alive(connection))
            return;
        m_messages.deliveredOverTcp(m.key);
        if (m_delegate)
            m_delegate->onWBSocketDidCompleteMessage(m);
    }
}

// Tags hold the cumulative byte offset at which their frame ends. With frames of 100 and 50 bytes
// the tags sit at 100 and 150: bytesWritten(120) completes the first, and a later bytesWritten(30)
// brings the total to 150 and completes the second.
void ZDRWBSocketManager::onBytesWritten(qint64 bytes)
{
    if (sender() != m_socket)
        return;
    m_writtenBytes += bytes;
    while (!m_pendingTags.isEmpty() && m_pendingTags.first().first <= m_writtenBytes) {
        const int tag = m_pendingTags.takeFirst().second;
        if (m_engine)
            m_engine->writeCompleted(tag);
    }
}

void ZDRWBSocketManager::onDisconnected()
{
    if (sender() != m_socket)
        return;
    // In reconnect mode a closed link is handed to the delegate to rejoin, not to the retry logic.
    if (m_needReConnect) {
        if (m_delegate)
            m_delegate->onWBLogicRejoinTeacher();
        return;
    }
    handleSocketGone(false);
}

void ZDRWBSocketManager::onSocketError()
{
    if (sender() != m_socket)
        return;
    // The error that comes with the close of a live link is left to onDisconnected, which follows
    // it.
    if (m_socket->state() == QAbstractSocket::ConnectedState || m_socket->state() == QAbstractSocket::ClosingState)
        return; // the disconnect that follows says it
    if (m_needReConnect) {
        // In reconnect mode a failed connect only drops the socket; the running connect timer then
        // reports it.
        writeLogToDisk(u"白板连接失败:"_s + m_socket->errorString());
        dropSocket(false);
        return;
    }
    handleSocketGone(true);
}

// Three cases: a link that was up is lost; a failed attempt during a reconnect schedule leads to
// the next attempt; an attempt that never came up is dropped, and it is logged only when an error
// caused it.
void ZDRWBSocketManager::handleSocketGone(bool failed)
{
    if (m_connectionUp) {
        connectionLost(u"白板连接已断开:"_s + m_socket->errorString());
        return;
    }
    if (m_retry.running()) {
        retryAfterFailure(u"白板重连失败:"_s + m_socket->errorString());
        return;
    }
    // An attempt that never came up: drop the socket; the connect time-out reports a server that
    // never accepted, and the next connect makes a new socket.
    if (failed)
        writeLogToDisk(u"白板连接失败:"_s + m_socket->errorString());
    dropSocket(false);
}

// While a schedule runs, a lost link is only another failed attempt; otherwise every timer, the
// UDP channel and the socket go before the delegate is told.
void ZDRWBSocketManager::connectionLost(const QString &reason)
{
    if (m_retry.running()) {
        retryAfterFailure(reason);
        return;
    }
    writeLogToDisk(reason);
    // The lesson hears of it now, not after the receive time-out: it shows that it reconnects and
    // keeps the pupil's strokes meanwhile.
    stopConnectTimer();
    m_heartbeatTimer.stop();
    m_checkTimeoutTimer.stop();
    closeUdpConnect();
    dropSocket(false);
    if (m_delegate)
        m_delegate->onWBSocketDidDisconnect();
}

// Begins a reconnect schedule. The window is 1.5 × the server's limit × rejoinPeriodMs: a limit of
// 60 with a 1000 ms period gives 90000 ms. It is capped at 1e15 before the cast, so a huge limit
// cannot overflow qint64. scheduleRetry then arms the first wait at once.
void ZDRWBSocketManager::LogicReconnectTeacher(std::shared_ptr<ZDRWBConnectionInfoModel> connInfo)
{
    m_connInfo = std::move(connInfo);
    stopConnectTimer();
    m_heartbeatTimer.stop();
    m_checkTimeoutTimer.stop();
    m_retryTimer.stop();
    ++m_attempt; // a connect still waiting out its delay is replaced by the schedule
    closeUdpConnect();
    if (m_socket)
        dropSocket(false);
    m_reConnecting = true;
    m_outbox.setReplayDue(true);
    const double window = 1.5 * double(m_reConnectMaxDuration) * m_timings.rejoinPeriodMs;
    m_retry.start(now(), qint64(std::min(window, 1e15)), m_timings.reconnectFirstWaitMs, m_timings.reconnectMaxWaitMs);
    scheduleRetry();
}

// Clears everything a failed attempt left behind, then arms the next wait or gives up.
void ZDRWBSocketManager::retryAfterFailure(const QString &reason)
{
    writeLogToDisk(reason);
    stopConnectTimer();
    m_heartbeatTimer.stop();
    m_checkTimeoutTimer.stop();
    closeUdpConnect();
    dropSocket(false);
    scheduleRetry();
}

void ZDRWBSocketManager::scheduleRetry()
{
    // No wait means the window or attempt budget is spent; the delegate gets the rejoin time-out,
    // the same report as the rejoin timer gives.
    const std::optional<qint64> wait = m_retry.nextWait(now());
    if (!wait) {
        m_retryTimer.stop();
        writeLogToDisk(u"白板重连放弃:已重试%1次"_s.arg(m_retry.attempts()));
        if (m_delegate)
            m_delegate->onWBLogicRejoinTimeout();
        return;
    }
    // Clamped to int because QTimer takes an int number of milliseconds.
    m_retryTimer.start(int(std::min<qint64>(*wait, std::numeric_limits<int>::max())));
}

void ZDRWBSocketManager::retryAttempt()
{
    // A tick that fires after the schedule was stopped does nothing.
    if (!m_retry.running() || !m_connInfo)
        return;
    // Each attempt gets a fresh engine and cleared flags, so protocol state from the failed
    // attempt is not reused.
    m_engine = std::make_unique<ZDRWBSocketEngine>();
    m_isReady = m_isReadyAck = m_agoraOK = m_acceptOK = false;
    wbConnect(++m_attempt);
}

// Returns false and queues nothing when the socket is not connected. Otherwise the frame's end
// offset is recorded with its tag, so onBytesWritten can report the tag once those bytes have
// left.
bool ZDRWBSocketManager::writeFrame(const QByteArray &frame, int tag)
{
    if (!isSocketConnected())
        return false;
    m_socket->write(frame);
    m_queuedBytes += frame.size();
    m_pendingTags.append({m_queuedBytes, tag});
    return true;
}

// Used when the byte stream can no longer be trusted, such as a bad frame length.
void ZDRWBSocketManager::abortConnection(const QString &reason)
{
    writeLogToDisk(reason);
    dropSocket(false);
    // The same road as a silent server: the lesson session starts a fresh connection.
    m_checkTimeoutTimer.stop();
    if (m_delegate)
        m_delegate->onCheckReceiveDataTimeout();
}

// Bumps the generation even when there is no socket, so captured generations and pending signals
// become stale either way. The socket's signals are cut before it closes, so its own disconnected
// signal never reaches onDisconnected.
void ZDRWBSocketManager::dropSocket(bool graceful)
{
    ++m_connection;
    QTcpSocket *s = m_socket;
    m_socket = nullptr;
    m_reader.reset();
    m_pendingTags.clear();
    if (!s)
        return;
    s->disconnect(this);
    // A graceful close waits for the disconnected signal, or at most closeGraceMs; the grace timer
    // uses the socket as its context, so it is dropped if the socket goes first.
    if (graceful && s->state() == QAbstractSocket::ConnectedState) {
        // Frames already queued ("leave", "disconnect") are written before the close.
        connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(m_timings.closeGraceMs, s, [s] {
            s->abort();
            s->deleteLater();
        });
        s->disconnectFromHost();
    } else {
        s->abort();
        s->deleteLater();
    }
}

bool ZDRWBSocketManager::isSocketConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

double ZDRWBSocketManager::heartBeatCheck() const
{
    // !(x > 0) also catches NaN, so zero, negative or NaN settings fall back to the default, as
    // does missing connection info.
    if (!m_connInfo || !(m_connInfo->heartbeatCheck > 0))
        return ZDRWBConnectionInfoModel::kDefaultHeartbeatCheckSeconds;
    return m_connInfo->heartbeatCheck;
}

void ZDRWBSocketManager::startConnectTimer()
{
    // During a reconnect schedule each attempt gets the shorter of the two time-outs.
    m_connectTimer.start(m_retry.running() ? std::min(m_timings.connectTimeoutMs, m_timings.reconnectAttemptTimeoutMs)
                                           : m_timings.connectTimeoutMs);
}

void ZDRWBSocketManager::stopConnectTimer()
{
    m_connectTimer.stop();
}

void ZDRWBSocketManager::startHeartbeatTimer()
{
    // Seconds from the connection info times recordSecondMs: 5 s with 1000 gives a 5000 ms period;
    // zero, negative or NaN take the default, and the result is clamped to int.
    double seconds = m_connInfo ? m_connInfo->heartbeat : 0;
    if (!(seconds > 0))
        seconds = ZDRWBConnectionInfoModel::kDefaultHeartbeatSeconds;
    m_heartbeatTimer.start(int(std::min(seconds * m_timings.recordSecondMs, double(std::numeric_limits<int>::max()))));
}

void ZDRWBSocketManager::startReceiveCheck()
{
    // Does nothing while already running, so callers that need the stamp cleared stop the timer
    // first, as LogicStartReconnect does.
    if (m_checkTimeoutTimer.isActive())
        return;
    // With no stamp, onReceiveCheck waits for the first data instead of counting from an old read.
    m_receiveDataDate.reset();
    m_checkTimeoutTimer.start(m_timings.receiveCheckPeriodMs);
}

void ZDRWBSocketManager::stopCheckTimeoutTimer()
{
    m_checkTimeoutTimer.stop();
}

void ZDRWBSocketManager::onReceiveCheck()
{
    if (!m_receiveDataDate)
        return;
    // With heartbeatCheck 10 and recordSecondMs 1000, more than 10000 ms since the last read
    // counts as silence.
    if (double(now() - *m_receiveDataDate) > heartBeatCheck() * m_timings.recordSecondMs) {
        m_checkTimeoutTimer.stop();
        // During a reconnect schedule silence is a failed attempt, not a report.
        if (m_retry.running()) {
            retryAfterFailure(u"白板重连无数据"_s);
            return;
        }
        // Silence while the link still reads as up is a half-open link or a stalled server: the
        // socket goes, so that the lesson reconnects instead of resuming on a dead connection.
        if (m_socket) {
            writeLogToDisk(u"白板连接无数据,断开重连"_s);
            dropSocket(false);
        }
        if (m_delegate)
            m_delegate->onCheckReceiveDataTimeout();
    }
}

void ZDRWBSocketManager::LogicSendReady()
{
    // The send helpers do nothing before a connect has created an engine and stored connection
    // info, or after a disconnect reset the engine.
    if (m_engine && m_connInfo)
        m_engine->sendReady(this, *m_connInfo);
}

void ZDRWBSocketManager::LogicSendLeave()
{
    if (m_engine && m_connInfo)
        m_engine->sendLeave(this, 0, *m_connInfo);
}

void ZDRWBSocketManager::LogicSendDisconnect()
{
    if (m_engine && m_connInfo)
        m_engine->sendDisconnect(this, 0, *m_connInfo);
}

bool ZDRWBSocketManager::LogicSendImage(const ZDRWBSocketSendImageData &image)
{
    // Without a session engine a temporary default engine is used, so the image is still offered
    // to the socket.
    ZDRWBSocketEngine engine;
    return (m_engine ? *m_engine : engine).sendImage(this, &image, senderId());
}

void ZDRWBSocketManager::LogicSendLine(std::shared_ptr<ZDRWBSocketSendLineData> boardRecord)
{
    endDrawingLine(std::move(boardRecord));
}

// Ends the session. Bumping m_attempt cancels a delayed connect, the graceful drop lets queued
// frames go out first, and the outbox is cleared, so unacknowledged strokes are discarded.
void ZDRWBSocketManager::LogicDisconnectTeacher()
{
    closeUdpConnect();
    stopConnectTimer();
    m_heartbeatTimer.stop();
    m_checkTimeoutTimer.stop();
    ++m_attempt; // a connect still waiting out its delay is cancelled
    m_retry.stop();
    m_retryTimer.stop();
    dropSocket(true);
    m_engine.reset();
    LogicForceLeaveChannel();
    m_messages.clearTcp();
    m_outbox.clear();
}

void ZDRWBSocketManager::LogicForceLeaveChannel()
{
    if (m_delegate)
        m_delegate->onWBSocketDidLeaveChannel(this);
    m_hasJoinedChannel = false;
}

// Stops the rejoin ticks and any reconnect schedule but keeps the socket and its timers.
void ZDRWBSocketManager::LogicEndReconnect()
{
    m_rejoinTimer.stop();
    m_retry.stop();
    m_retryTimer.stop();
}

// Clearing m_reConnecting makes the immediate first tick start a quick connect; later ticks only
// count. The receive check is stopped and restarted so its stamp resets for the new link.
void ZDRWBSocketManager::LogicStartReconnect(std::shared_ptr<ZDRWBConnectionInfoModel> connInfo)
{
    m_connInfo = std::move(connInfo);
    m_rejoinTimer.stop();
    m_reConnecting = false;
    if (m_socket) {
        stopConnectTimer();
        m_heartbeatTimer.stop();
        m_checkTimeoutTimer.stop();
        dropSocket(false);
        m_engine.reset();
    }
    m_reConnectCount = 0;
    m_rejoinTimer.start(m_timings.rejoinPeriodMs);
    onRejoinTick();
    m_checkTimeoutTimer.stop();
    startReceiveCheck();
}

// Unlike LogicConnectTeacher this keeps m_agoraOK, m_acceptOK and the outbox replay state.
void ZDRWBSocketManager::LogicClearSocketForQuickConnect()
{
    m_engine = std::make_unique<ZDRWBSocketEngine>();
    m_isReady = m_isReadyAck = false;
    const quint64 attempt = ++m_attempt;
    QTimer::singleShot(m_timings.connectDelayMs, this, [this, attempt] { wbConnect(attempt); });
}

// The first tick after LogicStartReconnect connects; each later tick counts, and the rejoin gives
// up once the count passes 1.5 × m_reConnectMaxDuration: a limit of 20 ends on the 31st counted
// tick.
void ZDRWBSocketManager::onRejoinTick()
{
    if (!m_reConnecting) {
        m_reConnecting = true;
        LogicClearSocketForQuickConnect();
        return;
    }
    ++m_reConnectCount;
    if (m_reConnectCount > 1.5 * m_reConnectMaxDuration) {
        m_rejoinTimer.stop();
        if (m_delegate)
            m_delegate->onWBLogicRejoinTimeout();
    }
}

// ---------------------------------------------------------------- UDP channel

void ZDRWBSocketManager::startVerificationUdp(const QString &host, quint16 port, const QString &token)
{
    m_udpHost = host;
    m_udpPort = port;
    m_udpToken = token;
    m_udpTokenField = ZDRWBUdpHeader::tokenField(token);
    m_udpStarted = port != kNoPort;
    m_udpAddress = QHostAddress(host);
    const quint64 generation = ++m_udpGeneration;
    if (m_udpAddress.isNull() && !host.isEmpty()) {
        auto found = [this, generation](const QList<QHostAddress> &addresses) {
            if (generation != m_udpGeneration || addresses.isEmpty())
                return;
            m_udpAddress = addresses.first();
        };
        if (m_hostLookup)
            m_hostLookup(host, found);
        else
            QHostInfo::lookupHost(host, this, [found](const QHostInfo &info) { found(info.addresses()); });
    }
    m_udpTimer.stop();
    // The first heartbeat tick is skipped, so the first heartbeat goes out one full period after
    // the channel starts.
    m_udpSkipTick = true;
    m_udpTimer.start(m_timings.udpHeartbeatPeriodMs);
    qCDebug(lcWhiteboardSocket) << "udpTimer.isDisposed:NO";
}

// Bumping the generation also voids a host lookup still running. The socket is closed but kept;
// ensureUdpSocket binds it again because its state is no longer bound.
void ZDRWBSocketManager::closeUdpConnect()
{
    m_udpTimer.stop();
    ++m_udpGeneration;
    m_udpStarted = false;
    if (m_udpSocket)
        m_udpSocket->close();
    m_messages.closeUdp();
}

bool ZDRWBSocketManager::isUdpChannelUsable() const
{
    return m_udpStarted && !m_udpAddress.isNull() && m_udpPort != kNoPort;
}

quint16 ZDRWBSocketManager::udpLocalPort() const
{
    return m_udpSocket ? m_udpSocket->localPort() : 0;
}

QHostAddress ZDRWBSocketManager::udpLocalAddress() const
{
    return m_udpSocket ? m_udpSocket->localAddress() : QHostAddress();
}

// The socket is created once and connected to onUdpReadyRead once, and bound again only when not
// bound.
void ZDRWBSocketManager::ensureUdpSocket()
{
    if (!m_udpSocket) {
        m_udpSocket = new QUdpSocket(this);
        connect(m_udpSocket, &QUdpSocket::readyRead, this, &ZDRWBSocketManager::onUdpReadyRead);
    }
    if (m_udpSocket->state() == QAbstractSocket::BoundState)
        return;
    // Bound to the one address the system would send from to reach the server, not to every
    // interface: datagrams for the lesson can then only come in where the server is.
    const QHostAddress local = sourceAddressFacing(m_udpAddress, m_udpPort);
    // The port the server named when it is free; on one machine the server itself may hold it.
    if (!m_udpSocket->bind(local, m_udpPort, QAbstractSocket::DontShareAddress))
        m_udpSocket->bind(local, 0, QAbstractSocket::DontShareAddress);
}

QHostAddress ZDRWBSocketManager::sourceAddressFacing(const QHostAddress &server, quint16 port)
{
    // Connecting a datagram socket sends nothing: it only asks the routing table for the route,
    // whose source address the socket then reports.
    QUdpSocket probe;
    probe.connectToHost(server, port);
    const QHostAddress local = probe.localAddress();
    probe.abort();
    // The wildcard of the server's family is returned when no route reports a concrete source
    // address.
    if (!local.isNull() && !local.isEqual(QHostAddress::AnyIPv4) && !local.isEqual(QHostAddress::AnyIPv6))
        return local;
    return server.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                               : QHostAddress(QHostAddress::AnyIPv4);
}

void ZDRWBSocketManager::sendUdp(const QByteArray &datagram)
{
    // Datagrams are dropped silently while the channel is closed or its address is unresolved.
    if (!isUdpChannelUsable())
        return;
    ensureUdpSocket();
    m_udpSocket->writeDatagram(datagram, m_udpAddress, m_udpPort);
}

void ZDRWBSocketManager::onUdpHeartbeat()
{
    if (m_udpSkipTick) {
        m_udpSkipTick = false;
        return;
    }
    sendUdp(ZDRWBUdpHeader::build(m_udpToken, ZDRAppUtils::ZDRUtilsInstance()->getTimeSpExt(),
                                  ZDRWBSocketTool::getIncrementMsgID(), ZDRWBUdpHeader::kTypeHeartbeat));
}

void ZDRWBSocketManager::onUdpReadyRead()
{
    QUdpSocket *s = m_udpSocket;
    // Every pending datagram is read even while the channel is unusable, so the socket's queue
    // keeps draining.
    while (s && s->hasPendingDatagrams()) {
        const QNetworkDatagram d = s->receiveDatagram();
        if (!isUdpChannelUsable())
            continue;
        const QByteArray data = d.data();
        const auto header = ZDRWBUdpHeader::parse(data);
        // The lesson's token as well as the server's address: another lesson's datagrams, or
        // anyone's that reach this port, are not the board's.
        if (!header || d.senderPort() != m_udpPort
            || !d.senderAddress().isEqual(m_udpAddress, QHostAddress::ConvertV4MappedToIPv4)
            || header->token != m_udpTokenField)
            continue;
        // Only data packets that pass the header checks reach the message tracker, which returns a
        // message only once it is complete.
        const auto packet = ZDRWBMessageDeduplicator::dataPacket(data);
        if (!packet || !m_delegate)
            continue;
        if (auto m = m_messages.udpPacket(*packet))
            m_delegate->onWBSocketDidCompleteMessage(*m);
    }
}

// Wraps the message's text in a one-element packet array whose begin, end and packet ids share one
// fresh packet id; a non-string "message" becomes an empty text, and the other fields of the copy
// stay as they were.
QJsonObject ZDRWBSocketManager::convertIndependenceTcpMessageToUdpMessage(const QJsonObject &message)
{
    QJsonObject copy = message;
    const qint32 p = ZDRWBSocketTool::getPacketId();
    const QJsonValue text = message.value("message"_L1);
    const QJsonObject packet{{"begin_id"_L1, p},
                             {"end_id"_L1, p},
                             {"packet_id"_L1, p},
                             {"sender_id"_L1, QString::number(senderId())},
                             {"message"_L1, text.isString() ? text.toString() : u""_s}};
    copy.insert("message"_L1, QJsonArray{packet});
    return copy;
}

void ZDRWBSocketManager::sendImage(const QJsonObject &packetForm)
{
    const QJsonValue list = packetForm.value("message"_L1);
    // Anything other than an array whose first element is an object is ignored; only that first
    // packet is sent, tagged with the current stroke's message id.
    if (!list.isArray() || list.toArray().isEmpty() || !list.toArray().first().isObject())
        return;
    const QByteArray json = QJsonDocument(list.toArray().first().toObject()).toJson(QJsonDocument::Compact);
    sendUdp(ZDRWBUdpHeader::build(m_udpToken, ZDRAppUtils::ZDRUtilsInstance()->getTimeSpExt(), m_stroke.messageId(),
                                  ZDRWBUdpHeader::kTypeData)
            + json);
}

// ---------------------------------------------------------------- strokes

void ZDRWBSocketManager::beganToDrawLine(QPointF point, qint32 canvasId, bool eraser)
{
    // Every stroke gets its own packet id and message id. m_scaleOverride, when set, takes the
    // place of the screen's backing scale factor.
    const qint32 packetNo = ZDRWBSocketTool::getPacketId();
    const qint32 messageNo = ZDRWBSocketTool::getIncrementMsgID();
    // The board divides received points by the same whole factor.
    m_stroke.begin(point, canvasId, eraser, packetNo, messageNo, senderId(),
                   double(ZDRWBBoardRecord::wholeScale(m_scaleOverride.value_or(platform::Screen::backingScaleFactor()))));
    m_strokeActive = true;
}

void ZDRWBSocketManager::drawingLine(QPointF point, double width, const QString &colorHexString, bool eraser)
{
    // Points without a begun stroke are ignored.
    if (!m_strokeActive)
        return;
    m_stroke.addPoint(point);
    m_stroke.setStyle(width, colorHexString, eraser);
    // A packet that grows past the size limit goes out as a non-final UDP packet, and the stroke
    // goes on collecting points.
    if (m_stroke.isGreaterThanMaxPacketSize())
        sendLineData(false);
}

void ZDRWBSocketManager::setLineWidth(double width, const QString &colorHexString, bool eraser)
{
    m_stroke.setStyle(width, colorHexString, eraser);
}

// The final UDP packet goes out first, then the whole stroke as one TCP message that the outbox
// keeps.
void ZDRWBSocketManager::endDrawingLine(std::shared_ptr<ZDRWBSocketSendLineData> boardRecord)
{
    if (!m_strokeActive)
        return;
    m_strokeActive = false;
    sendLineData(true);
    sendTcpLineData(std::move(boardRecord));
}

void ZDRWBSocketManager::sendLineData(bool last)
{
    // Read before takePacket, so the UDP header carries the id of the stroke the packet came from.
    const qint32 messageNo = m_stroke.messageId();
    const QByteArray json = m_stroke.takePacket(last, ZDRWBSocketTool::getPacketId());
    sendUdp(ZDRWBUdpHeader::build(m_udpToken, ZDRAppUtils::ZDRUtilsInstance()->getTimeSpExt(), messageNo,
                                  ZDRWBUdpHeader::kTypeData)
            + json);
}

// The TCP copy gets a new message id, which the acknowledgment names. sentOn records the
// connection generation only when the frame could be written, and the outbox keeps the stroke
// either way.
void ZDRWBSocketManager::sendTcpLineData(std::shared_ptr<ZDRWBSocketSendLineData> boardRecord)
{
    const qint32 n = ZDRWBSocketTool::getIncrementMsgID();
    ZDRWBStrokeOutbox::Stroke stroke;
    stroke.messageId = n;
    stroke.body = m_stroke.takeTcpBody(n);
    stroke.elementKeys = ZDRWBStrokeOutbox::elementKeysOfBody(stroke.body);
    stroke.boardRecord = std::move(boardRecord);
    // Kept until acknowledged, whether it could be written now or not.
    if (writeFrame(ZDRWBPackModel::frame(stroke.body, n), ZDRWBSocketEngine::kTagMessage))
        stroke.sentOn = m_connection;
    m_outbox.add(std::move(stroke));
}

ZDRWBStrokeOutbox::Settled ZDRWBSocketManager::settleStrokesAfterReplay(bool historyRead)
{
    // The outbox decides which kept strokes must be written again; each one written now is marked
    // as sent on the current connection.
    ZDRWBStrokeOutbox::Settled settled = m_outbox.settle(historyRead, m_connection);
    for (ZDRWBStrokeOutbox::Stroke *s : std::as_const(settled.toSend)) {
        if (writeFrame(ZDRWBPackModel::frame(s->body, qint32(s->messageId)), ZDRWBSocketEngine::kTagMessage))
            s->sentOn = m_connection;
    }
    // toSend is emptied, so the caller gets no pointers into the outbox.
    settled.toSend.clear();
    return settled;
}
