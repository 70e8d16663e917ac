#include "WhiteboardServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QPointF>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
// Whatever the client announces, the server keeps at most this much of one frame.
constexpr qint32 kMaxBodyBytes = 16 * 1024 * 1024;

QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}
} // namespace

WhiteboardServer::WhiteboardServer(QObject *parent) : QObject(parent)
{
    m_lessonTimer.setSingleShot(true);
    connect(&m_lessonTimer, &QTimer::timeout, this, &WhiteboardServer::runLessonStep);
    m_trickleTimer.setInterval(0);
    connect(&m_trickleTimer, &QTimer::timeout, this, [this] {
        if (!m_client || m_trickle.isEmpty()) {
            m_trickle.clear();
            m_trickleTimer.stop();
            return;
        }
        m_client->write(m_trickle.left(1));
        m_client->flush();
        m_trickle.remove(0, 1);
    });
}

WhiteboardServer::~WhiteboardServer()
{
    if (m_client) {
        m_client->disconnect(this);
        m_client->abort();
    }
}

bool WhiteboardServer::listen(quint16 tcpPort, quint16 udpPort)
{
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, tcpPort))
        return false;
    connect(m_server, &QTcpServer::newConnection, this, &WhiteboardServer::onNewConnection);
    m_udp = new QUdpSocket(this);
    if (!m_udp->bind(QHostAddress::LocalHost, udpPort, QAbstractSocket::DontShareAddress))
        return false;
    connect(m_udp, &QUdpSocket::readyRead, this, &WhiteboardServer::onDatagrams);
    return true;
}

quint16 WhiteboardServer::tcpPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

quint16 WhiteboardServer::udpPort() const
{
    return m_udp ? m_udp->localPort() : 0;
}

QStringList WhiteboardServer::actions() const
{
    QStringList out;
    for (const Frame &f : m_frames)
        out.append(f.action());
    return out;
}

void WhiteboardServer::clearRecords()
{
    m_frames.clear();
    m_datagrams.clear();
    m_timeline.clear();
}

void WhiteboardServer::onNewConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        if (m_refuse) {
            s->abort();
            s->deleteLater();
            continue;
        }
        if (m_client) {
            // One pupil per server: a new connection replaces the old one.
            m_client->disconnect(this);
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = s;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_inbuf.clear();
        m_trickle.clear();
        m_timeline.append(u"open"_s);
        connect(s, &QTcpSocket::readyRead, this, &WhiteboardServer::onClientData);
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            // Anything still buffered was sent before the close.
            if (s == m_client)
                onClientData();
            m_timeline.append(u"closed"_s);
            if (s == m_client)
                m_client = nullptr;
            s->deleteLater();
            emit clientDisconnected();
        });
        emit clientConnected();
    }
}

void WhiteboardServer::onClientData()
{
    if (!m_client)
        return;
    m_inbuf += m_client->readAll();
    while (m_inbuf.size() >= 16) {
        Frame f;
        f.version = qFromLittleEndian<qint32>(m_inbuf.constData());
        f.length = qFromLittleEndian<qint32>(m_inbuf.constData() + 4);
        f.type = qFromLittleEndian<qint32>(m_inbuf.constData() + 8);
        f.msgId = qFromLittleEndian<qint32>(m_inbuf.constData() + 12);
        if (f.length <= 0 || f.length > kMaxBodyBytes) {
            m_timeline.append(u"bad-length"_s);
            m_client->abort();
            return;
        }
        if (m_inbuf.size() < 16 + f.length)
            return;
        f.body = m_inbuf.mid(16, f.length);
        m_inbuf.remove(0, 16 + f.length);
        f.json = QJsonDocument::fromJson(f.body).object();
        m_frames.append(f);
        m_timeline.append(u"tcp:"_s + f.action());
        emit frameReceived(f);
        handle(f);
        if (!m_client)
            return;
    }
}

void WhiteboardServer::handle(const Frame &f)
{
    if (silent())
        return;
    const QString action = f.action();
    const QJsonValue msgId = f.json.value("message_id"_L1);
    if (action == "connect"_L1 || action == "re_connect"_L1) {
        QJsonObject ack{{"action"_L1, "connect_ack"_L1}, {"code"_L1, m_options.connectAckCode},
                        {"message_id"_L1, msgId}, {"re_connect_max_duration"_L1, 20}};
        if (!m_options.reconnectToken.isEmpty())
            ack.insert("token"_L1, m_options.reconnectToken);
        send(ack);
    } else if (action == "join"_L1 && m_options.answerJoin) {
        QJsonObject ack{{"action"_L1, "join_ack"_L1}, {"code"_L1, m_options.joinAckCode}, {"message_id"_L1, msgId},
                        {"udp_host"_L1, host()}, {"udp_token"_L1, QString::fromUtf8(m_options.udpToken)}};
        if (m_options.udpInJoinAck)
            ack.insert("udp_port"_L1, m_options.udpPortOverride >= 0 ? m_options.udpPortOverride : qint64(udpPort()));
        send(ack);
    } else if (action == "ready"_L1) {
        QJsonArray present{f.json.value("from_user_id"_L1)};
        if (m_options.teacherPresent)
            present.append(m_options.teacherId);
        QJsonObject ack{{"action"_L1, "ready_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId}, {"user_id_list"_L1, present}};
        if (m_options.canvasWidth > 0 && m_options.canvasHeight > 0) {
            ack.insert("canvas_width"_L1, m_options.canvasWidth);
            ack.insert("canvas_height"_L1, m_options.canvasHeight);
        }
        send(ack);
        if (m_options.teacherReady)
            send({{"action"_L1, "ready"_L1}, {"code"_L1, 0}, {"from_user_id"_L1, m_options.teacherId},
                  {"from_user_agent"_L1, "useragent://teacher"_L1}, {"role"_L1, "TEACHER"_L1}});
        if (m_options.autoLesson) {
            // After a dropped connection the lesson goes on where it was; otherwise it starts.
            if (!std::exchange(m_droppedMidLesson, false))
                m_lessonStep = 0;
            scheduleLessonStep();
        }
    } else if (action == "heartbeat"_L1) {
        send({{"action"_L1, "heartbeat_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId}});
    } else if (action == "message"_L1) {
        send({{"action"_L1, "message_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId}});
    } else if (action == "leave"_L1) {
        send({{"action"_L1, "leave_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId}});
        m_lessonTimer.stop();
    }
}

void WhiteboardServer::scheduleLessonStep()
{
    if (m_lessonStep >= m_script.events.size())
        return;
    const double previous = m_lessonStep > 0 ? m_script.events.at(m_lessonStep - 1).atSeconds : 0;
    const double wait = std::max(0.0, m_script.events.at(m_lessonStep).atSeconds - previous);
    m_lessonTimer.start(int(std::lround(wait * m_options.lessonSecondMs)));
}

void WhiteboardServer::runLessonStep()
{
    // Events due at the same moment go out together, in script order.
    const double now = m_script.events.value(m_lessonStep).atSeconds;
    while (m_lessonStep < m_script.events.size() && m_script.events.at(m_lessonStep).atSeconds <= now) {
        const devservice::LessonEvent event = m_script.events.at(m_lessonStep++);
        playTeacherEvent(event);
        if (event.kind == devservice::LessonEvent::Kind::Drop) {
            m_droppedMidLesson = true;
            return; // the pupil's "ready" after reconnecting goes on
        }
    }
    scheduleLessonStep();
}

void WhiteboardServer::playTeacherEvent(const devservice::LessonEvent &event)
{
    using Kind = devservice::LessonEvent::Kind;
    switch (event.kind) {
    case Kind::ClassBegin:
        sendClassBegin();
        break;
    case Kind::ClassOver:
        sendClassOver();
        break;
    case Kind::Ready:
        send({{"action"_L1, "ready"_L1}, {"code"_L1, 0}, {"from_user_id"_L1, m_options.teacherId},
              {"from_user_agent"_L1, "useragent://teacher"_L1}, {"role"_L1, "TEACHER"_L1}});
        break;
    case Kind::Leave:
        send({{"action"_L1, "leave"_L1}, {"code"_L1, 0}, {"from_user_id"_L1, m_options.teacherId},
              {"role"_L1, "TEACHER"_L1}});
        break;
    case Kind::Notice:
        sendNotify(event.noticeCode, event.role, event.message);
        break;
    case Kind::Drop:
        m_lessonTimer.stop();
        dropConnection();
        break;
    case Kind::Element: {
        // Cut in packets as a teacher's client would, over UDP with a copy over TCP.
        constexpr qsizetype kPacketChars = 400;
        QStringList fragments;
        for (qsizetype i = 0; i < event.element.size(); i += kPacketChars)
            fragments.append(event.element.mid(i, kPacketChars));
        QList<int> order;
        for (int i = 0; i < fragments.size(); ++i)
            order.append(i);
        sendTeacherMessage(m_nextPacketId, fragments, order, true);
        break;
    }
    }
}

QByteArray WhiteboardServer::frame(const QByteArray &body, qint32 msgId)
{
    return le32(2) + le32(qint32(body.size())) + le32(0) + le32(msgId) + body;
}

void WhiteboardServer::writeBytes(const QByteArray &bytes)
{
    if (!m_client)
        return;
    // Bytes already trickling go first, so that the order on the wire stays the order of calls.
    if (m_writeMode != WriteMode::SplitEveryByte && m_trickle.isEmpty()) {
        m_client->write(bytes);
        return;
    }
    m_trickle += bytes;
    m_trickleTimer.start();
}

void WhiteboardServer::send(const QJsonObject &body)
{
    sendAll({body});
}

void WhiteboardServer::sendAll(const QList<QJsonObject> &bodies)
{
    QByteArray merged;
    for (const QJsonObject &b : bodies) {
        const QByteArray f = frame(QJsonDocument(b).toJson(QJsonDocument::Compact), m_nextMsgId++);
        if (m_writeMode == WriteMode::Merge)
            merged += f;
        else
            writeBytes(f);
    }
    if (!merged.isEmpty())
        writeBytes(merged);
}

void WhiteboardServer::sendRaw(const QByteArray &bytes)
{
    writeBytes(bytes);
}

QByteArray WhiteboardServer::udpDatagram(const QByteArray &token, quint8 type, qint32 number, const QByteArray &json)
{
    QByteArray h(32, '\0');
    memcpy(h.data(), token.constData(), size_t(qMin<qsizetype>(token.size(), 16)));
    qToLittleEndian<quint64>(quint64(QDateTime::currentSecsSinceEpoch()), h.data() + 16);
    qToLittleEndian<qint32>(number, h.data() + 24);
    h[28] = char(type);
    return h + json;
}

void WhiteboardServer::sendUdpToClient(const QByteArray &datagram)
{
    if (!m_clientUdpAddress.isNull())
        m_udp->writeDatagram(datagram, m_clientUdpAddress, m_clientUdpPort);
}

void WhiteboardServer::sendTeacherMessage(qint64 beginId, const QStringList &fragments, const QList<int> &udpOrder,
                                          bool tcpCopy)
{
    const qint64 endId = beginId + fragments.size() - 1;
    m_nextPacketId = qMax(m_nextPacketId, endId + 1);
    auto packet = [&](int i) {
        return QJsonObject{{"begin_id"_L1, beginId}, {"end_id"_L1, endId}, {"packet_id"_L1, beginId + i},
                           {"sender_id"_L1, m_options.teacherId}, {"message"_L1, fragments.at(i)}};
    };
    for (int i : udpOrder) {
        sendUdpToClient(udpDatagram(m_options.udpToken, 2, m_nextMsgId,
                                    QJsonDocument(packet(i)).toJson(QJsonDocument::Compact)));
    }
    if (tcpCopy) {
        QJsonArray all;
        for (int i = 0; i < fragments.size(); ++i)
            all.append(packet(i));
        send({{"action"_L1, "message"_L1}, {"code"_L1, 0}, {"message_id"_L1, QString::number(m_nextMsgId)},
              {"message"_L1, all}});
    }
}

void WhiteboardServer::sendClassBegin()
{
    send({{"action"_L1, "class_begin"_L1}, {"code"_L1, 0}, {"begin_time"_L1, QDateTime::currentMSecsSinceEpoch()},
          {"current_time"_L1, QDateTime::currentMSecsSinceEpoch()}});
}

void WhiteboardServer::sendNotify(qint64 code, const QString &role, const QString &message)
{
    QJsonObject n{{"action"_L1, "notify"_L1}, {"code"_L1, code}};
    if (!role.isEmpty())
        n.insert("role"_L1, role);
    if (!message.isEmpty())
        n.insert("message"_L1, message);
    send(n);
}

void WhiteboardServer::sendClassOver()
{
    send({{"action"_L1, "class_over"_L1}, {"code"_L1, 0}});
}

void WhiteboardServer::sendLength(qint32 length)
{
    writeBytes(le32(2) + le32(length) + le32(0) + le32(m_nextMsgId++) + QByteArray("{}{}{}"));
}

void WhiteboardServer::sendNonUtf8Body()
{
    writeBytes(frame(QByteArray("{\"action\":\"\xff\xfe\"}"), m_nextMsgId++));
}

void WhiteboardServer::sendNonObjectBody()
{
    writeBytes(frame(QByteArray("[\"class_over\"]"), m_nextMsgId++));
}

void WhiteboardServer::dropConnection()
{
    if (m_client)
        m_client->abort();
}

void WhiteboardServer::onDatagrams()
{
    while (m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_udp->receiveDatagram();
        const QByteArray bytes = d.data();
        if (bytes.size() < 32)
            continue;
        m_clientUdpAddress = d.senderAddress();
        m_clientUdpPort = quint16(d.senderPort());
        Datagram g;
        g.bytes = bytes;
        g.token = bytes.left(16);
        g.timestamp = qFromLittleEndian<quint64>(bytes.constData() + 16);
        g.messageNumber = qFromLittleEndian<qint32>(bytes.constData() + 24);
        g.type = quint8(bytes[28]);
        if (g.type == 2)
            g.packet = QJsonDocument::fromJson(bytes.mid(32)).object();
        m_datagrams.append(g);
        m_timeline.append(u"udp:"_s + QString::number(g.type));
        emit datagramReceived(g);
        if (g.type == 1 && !silent())
            sendUdpToClient(bytes.left(32)); // heartbeats are echoed
    }
}

QString WhiteboardServer::lineElement(int canvasId, const QList<QPointF> &points, const QString &color)
{
    QJsonArray pts;
    for (const QPointF &p : points)
        pts.append(QJsonObject{{"x"_L1, p.x()}, {"y"_L1, p.y()}});
    const QJsonObject line{{"eraser"_L1, false}, {"width"_L1, 4}, {"color"_L1, color}, {"points"_L1, pts}};
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type"_L1, "line"_L1}, {"canvas_id"_L1, canvasId}, {"line"_L1, line}})
            .toJson(QJsonDocument::Compact));
}
