/*
 * Fakes the whiteboard side of a lesson for the development service. A TCP server takes one pupil
 * at a time, parses frames made of a 16-byte header and a JSON body, and answers connect, join,
 * ready, heartbeat, message and leave; a UDP socket records the pupil's datagrams and echoes
 * heartbeats. Each tutor record id has its own Lesson in m_lessons, and while a pupil is in, a
 * clock built from m_clock and m_lessonTimer plays the LessonScript's events at their times. Every
 * change calls scheduleSave(), which runs flushState() once per burst to write the lessons and
 * ports; reloadState() reads them back, so a restarted server takes each lesson up where it was.
 */
#include "WhiteboardServer.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QSaveFile>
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
// The state file is read up to this much.
constexpr qint64 kMaxStateBytes = 64 * 1024 * 1024;

// Encodes v as four little-endian bytes, the unit of every TCP frame header field; for example, 16
// becomes the bytes 0x10, 0, 0, 0.
QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}
} // namespace

WhiteboardServer::WhiteboardServer(QObject *parent) : QObject(parent)
{
    // Changes come in bursts (a stroke, a step of the script): one write after each burst.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(0);
    connect(&m_saveTimer, &QTimer::timeout, this, &WhiteboardServer::flushState);
    // Single-shot: each firing plays the events due at one moment, and runLessonStep() arms it
    // again for the next one.
    m_lessonTimer.setSingleShot(true);
    connect(&m_lessonTimer, &QTimer::timeout, this, &WhiteboardServer::runLessonStep);
    // Not single-shot and with a 0 interval, it fires on every event-loop turn and writes one
    // byte, flushed on its own. It stops itself once the buffer is empty or the pupil is gone, and
    // bytes meant for a vanished client are thrown away.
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

// Slots are disconnected before the abort, so the abort runs none of this object's handlers.
// m_client stays set, so markGoingDown() still records the downtime. stopLessonClock() folds the
// clock into the position, and flushState() then writes at once, because the save timer will not
// fire again.
WhiteboardServer::~WhiteboardServer()
{
    if (m_client) {
        m_client->disconnect(this);
        m_client->abort();
    }
    markGoingDown();
    stopLessonClock();
    flushState();
}

// Stamps the wall-clock moment the server went away while a pupil was in the lesson with the clock
// running. The next join adds the gap since then to downtimeMs, and that moves the begin_time the
// pupil is given.
void WhiteboardServer::markGoingDown()
{
    if (m_client && m_clockRunning) {
        lesson().downSinceMs = QDateTime::currentMSecsSinceEpoch();
        scheduleSave();
    }
}

// Closes any current sockets, then binds TCP and UDP on m_address; the new sockets are kept only
// if both bind. Port 0 lets the system pick a free port. With both arguments 0 and ports
// remembered from an earlier run, those ports are tried first, and free ones are picked only if
// that fails. The ports actually bound are remembered and saved.
bool WhiteboardServer::listen(quint16 tcpPort, quint16 udpPort)
{
    close();
    auto open = [this](quint16 tcp, quint16 udp) {
        auto server = std::make_unique<QTcpServer>(this);
        auto socket = std::make_unique<QUdpSocket>(this);
        // If the TCP listen succeeds but the UDP bind fails, both unique_ptrs go out of scope and
        // delete their sockets, so no half-open pair remains.
        if (!server->listen(m_address, tcp) || !socket->bind(m_address, udp, QAbstractSocket::DontShareAddress))
            return false;
        m_server = server.release();
        m_udp = socket.release();
        return true;
    };
    // The ports of the last run first, so that a pupil still in the lesson comes back to them.
    const bool fromState = tcpPort == 0 && udpPort == 0 && m_lastTcpPort != 0;
    if (!(fromState && open(m_lastTcpPort, m_lastUdpPort)) && !open(tcpPort, udpPort))
        return false;
    connect(m_server, &QTcpServer::newConnection, this, &WhiteboardServer::onNewConnection);
    connect(m_udp, &QUdpSocket::readyRead, this, &WhiteboardServer::onDatagrams);
    m_lastTcpPort = m_server->serverPort();
    m_lastUdpPort = m_udp->localPort();
    scheduleSave();
    return true;
}

// Only loopback addresses are accepted. Changing the address while listening binds again through
// listen() on the same ports, which first closes the sockets and drops the connected pupil.
bool WhiteboardServer::setAddress(const QHostAddress &address)
{
    if (!address.isLoopback())
        return false;
    if (address == m_address)
        return true;
    m_address = address;
    return !isListening() || listen(m_lastTcpPort, m_lastUdpPort);
}

// markGoingDown() has to run before dropClient(), because dropClient() clears m_client and stops
// the clock, after which no downtime would be stamped. The remembered UDP peer is cleared too, so
// nothing goes to an earlier pupil's address.
void WhiteboardServer::close()
{
    markGoingDown();
    dropClient();
    delete std::exchange(m_server, nullptr);
    delete std::exchange(m_udp, nullptr);
    m_clientUdpAddress.clear();
    m_clientUdpPort = 0;
}

// Binds again on the ports of the last successful listen; it returns true at once when already
// listening.
bool WhiteboardServer::reopen()
{
    if (isListening())
        return true;
    return listen(m_lastTcpPort, m_lastUdpPort);
}

// This object's slots are disconnected before the abort, so the disconnected handler does not also
// log "closed" or emit clientDisconnected a second time. The socket is deleted later, because this
// can run from inside one of its own signals. stopLessonClock() stores the lesson's position.
void WhiteboardServer::dropClient()
{
    if (!m_client)
        return;
    QTcpSocket *s = m_client;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    m_client = nullptr;
    m_timeline.append(u"closed"_s);
    stopLessonClock();
    emit clientDisconnected();
}

quint16 WhiteboardServer::tcpPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

quint16 WhiteboardServer::udpPort() const
{
    return m_udp ? m_udp->localPort() : 0;
}

// Gives the action of each frame received since the last clearRecords(), in arrival order.
QStringList WhiteboardServer::actions() const
{
    QStringList out;
    for (const Frame &f : m_frames)
        out.append(f.action());
    return out;
}

// Clears only the records of traffic; lessons, the connection and the state file stay as they are.
void WhiteboardServer::clearRecords()
{
    m_frames.clear();
    m_datagrams.clear();
    m_timeline.clear();
}

// Takes every pending connection. While m_refuse is set, each one is aborted at once. Otherwise
// each one becomes the client, and its buffers are emptied so that no partial frame or queued byte
// from the previous pupil reaches it.
void WhiteboardServer::onNewConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        if (m_refuse) {
            s->abort();
            s->deleteLater();
            continue;
        }
        // One pupil per server: a new connection replaces the old one.
        dropClient();
        m_client = s;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_inbuf.clear();
        m_trickle.clear();
        m_timeline.append(u"open"_s);
        connect(s, &QTcpSocket::readyRead, this, &WhiteboardServer::onClientData);
        // The lambda holds s, and its checks against m_client keep it from clearing or stopping
        // anything when it fires for a socket that is no longer the client.
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            // Anything still buffered was sent before the close.
            if (s == m_client)
                onClientData();
            m_timeline.append(u"closed"_s);
            if (s == m_client) {
                m_client = nullptr;
                // The lesson waits for the pupil where it was.
                stopLessonClock();
            }
            s->deleteLater();
            emit clientDisconnected();
        });
        emit clientConnected();
    }
}

// Reads everything available into m_inbuf and cuts complete frames from its front. Each frame has
// four little-endian int32 header fields (version, body length, type, message id) and then that
// many body bytes. A length of 0 or less, or above 16 MiB, aborts the connection. A header
// announcing 20 bytes needs 36 buffered bytes; with 30 buffered, the method returns and the bytes
// wait for more data.
void WhiteboardServer::onClientData()
{
    // A connection this server aborted has nothing left to read.
    if (!m_client || !m_client->isReadable())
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
        // A body that does not parse as a JSON object leaves f.json empty; the frame is still
        // recorded and handled.
        f.json = QJsonDocument::fromJson(f.body).object();
        m_frames.append(f);
        m_timeline.append(u"tcp:"_s + f.action());
        emit frameReceived(f);
        handle(f);
        // handle() or a slot of frameReceived may have dropped the pupil, and then the rest of the
        // buffer belongs to no connection.
        if (!m_client)
            return;
    }
}

// Answers each request by its action, echoing the request's message_id. Nothing is answered while
// silent() holds, although the caller has already recorded the frame. Actions it does not know get
// no answer.
void WhiteboardServer::handle(const Frame &f)
{
    if (silent())
        return;
    const QString action = f.action();
    const QJsonValue msgId = f.json.value("message_id"_L1);
    if (action == "connect"_L1 || action == "re_connect"_L1) {
        QJsonObject ack{{"action"_L1, "connect_ack"_L1}, {"code"_L1, m_options.connectAckCode},
                        {"message_id"_L1, msgId}, {"re_connect_max_duration"_L1, m_options.reconnectMaxDuration}};
        if (!m_options.reconnectToken.isEmpty())
            ack.insert("token"_L1, m_options.reconnectToken);
        send(ack);
    } else if (action == "join"_L1 && m_options.answerJoin) {
        const QJsonValue tutor = f.json.value("tutor_record_id"_L1);
        stopLessonClock();
        // tutor_record_id may come as a number or as a string, and both give the same key: 42 and
        // "42" choose the same lesson.
        m_lessonId = tutor.isDouble() ? QString::number(tutor.toInteger()) : tutor.toString();
        Lesson &l = lesson();
        // A lesson that ended with class_over is replaced by a fresh one, with the script's board
        // and step 0. teacherChanged is emitted if the teacher's presence, camera or microphone
        // differs as a result.
        if (l.over) {
            const TeacherState before = teacherState(m_lessonId);
            l = freshLesson();
            if (teacherState(m_lessonId) != before)
                emit teacherChanged(m_lessonId);
        }
        // Adds the time the server was away to the downtime. For example, going down at T and
        // rejoining at T+5000 adds 5000 ms; a clock that moved backwards adds 0.
        if (l.downSinceMs >= 0) {
            l.downtimeMs += std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - l.downSinceMs);
            l.downSinceMs = -1;
            scheduleSave();
        }
        QJsonObject ack{{"action"_L1, "join_ack"_L1}, {"code"_L1, m_options.joinAckCode}, {"message_id"_L1, msgId},
                        {"udp_host"_L1, host()}, {"udp_token"_L1, QString::fromUtf8(m_options.udpToken)}};
        if (m_options.udpInJoinAck)
            ack.insert("udp_port"_L1, m_options.udpPortOverride >= 0 ? m_options.udpPortOverride : qint64(udpPort()));
        if (m_options.canvasWidth > 0 && m_options.canvasHeight > 0) {
            ack.insert("canvas_width"_L1, m_options.canvasWidth);
            ack.insert("canvas_height"_L1, m_options.canvasHeight);
        }
        // A lesson under way: the pupil's clock takes up the time gone since "class_begin", in
        // milliseconds of the server's clock.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Once class_begin has been seen, the pupil's elapsed time is counted in script seconds
        // times 1000, plus the downtime. With class_begin at position 10, the lesson at 70 and
        // 5000 ms down, the elapsed time is 65000 ms, so begin_time is now − 65000. Before
        // class_begin, begin_time is 0.
        const qint64 elapsedMs = l.classBegin >= 0
                                     ? qint64(std::llround((lessonPosition(m_lessonId) - l.classBegin) * 1000)) + l.downtimeMs
                                     : 0;
        ack.insert("begin_time"_L1, l.classBegin >= 0 ? now - std::max<qint64>(elapsedMs, 0) : 0);
        ack.insert("current_time"_L1, now);
        // A model set by a ModelChange event in this lesson overrides the configured one; an empty
        // model is left out of the answer.
        const QString model = l.model.value_or(m_options.model);
        if (!model.isEmpty())
            ack.insert("model"_L1, model);
        send(ack);
    } else if (action == "ready"_L1) {
        // The list of people present holds the pupil, then the teacher if in, then the other
        // participants, each with a role. A lesson's own teacherIn and participant list win over
        // the options once a script event or stored state has set them.
        Lesson &l = lesson();
        const bool teacherIn = l.teacherIn.value_or(m_options.teacherPresent);
        QJsonArray present{f.json.value("from_user_id"_L1)};
        QJsonArray roles{QJsonObject{{"user_id"_L1, f.json.value("from_user_id"_L1)}, {"role"_L1, "STUDENT"_L1}}};
        if (teacherIn) {
            present.append(m_options.teacherId);
            roles.append(QJsonObject{{"user_id"_L1, m_options.teacherId}, {"role"_L1, "TEACHER"_L1}});
        }
        for (const devservice::LessonPerson &p : l.others.value_or(m_options.online)) {
            present.append(p.userId);
            roles.append(QJsonObject{{"user_id"_L1, p.userId}, {"role"_L1, p.role}});
        }
        QJsonObject ack{{"action"_L1, "ready_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId},
                        {"user_id_list"_L1, present}, {"roles"_L1, roles}};
        if (m_options.canvasWidth > 0 && m_options.canvasHeight > 0) {
            ack.insert("canvas_width"_L1, m_options.canvasWidth);
            ack.insert("canvas_height"_L1, m_options.canvasHeight);
        }
        send(ack);
        // The teacher's own "ready" is announced only when the options ask for it and the lesson
        // has not recorded the teacher as out; a lesson that never set teacherIn counts the
        // teacher as in.
        if (m_options.teacherReady && l.teacherIn.value_or(true))
            send({{"action"_L1, "ready"_L1}, {"code"_L1, 0}, {"from_user_id"_L1, m_options.teacherId},
                  {"from_user_agent"_L1, "useragent://teacher"_L1}, {"role"_L1, "TEACHER"_L1}});
        // The lesson goes on where it was (after a drop, scripted or not, or a server that came
        // back); a lesson nobody has entered yet starts at the beginning of the script.
        startLessonClock();
    } else if (action == "heartbeat"_L1) {
        send({{"action"_L1, "heartbeat_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId}});
    } else if (action == "message"_L1) {
        send({{"action"_L1, "message_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId}});
        onPupilMessage(f);
    } else if (action == "leave"_L1) {
        send({{"action"_L1, "leave_ack"_L1}, {"code"_L1, 0}, {"message_id"_L1, msgId}});
        stopLessonClock();
    }
}

// Copies the script's presence, participants and model into the options. These serve every lesson
// with no value of its own; existing lessons keep their step and position.
void WhiteboardServer::setLessonScript(const devservice::LessonScript &script)
{
    m_script = script;
    m_options.teacherPresent = script.teacherPresent;
    m_options.teacherReady = script.teacherPresent;
    m_options.online = script.online;
    m_options.model = script.model;
}

// The board is filled in advance with each of the script's board elements as a "message" item
// stamped now, with message_id "0"; every other field keeps its default.
WhiteboardServer::Lesson WhiteboardServer::freshLesson() const
{
    Lesson l;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &element : m_script.board) {
        l.board.append(QJsonObject{{"timestamp"_L1, double(now)},
                                   {"value"_L1, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, element},
                                                            {"message_id"_L1, "0"_L1}}}});
    }
    return l;
}

// Creates the lesson on first use, so any call made under a new m_lessonId adds an entry that
// flushState() will write.
WhiteboardServer::Lesson &WhiteboardServer::lesson()
{
    auto it = m_lessons.find(m_lessonId);
    if (it == m_lessons.end())
        it = m_lessons.insert(m_lessonId, freshLesson());
    return *it;
}

// Gives the position in script seconds. An unknown lesson gives 0. Otherwise it is the stored
// position, plus, only for the current lesson while the clock runs, the elapsed ms divided by
// lessonSecondMs (at least 1). Position 12 with 3000 ms elapsed gives 15 at 1000 ms per second,
// and 42 at 100 ms per second.
double WhiteboardServer::lessonPosition(const QString &tutorRecordId) const
{
    const auto it = m_lessons.constFind(tutorRecordId);
    if (it == m_lessons.constEnd())
        return 0;
    // Only the current connection's lesson has its clock running.
    if (!m_clockRunning || tutorRecordId != m_lessonId)
        return it->position;
    return it->position + double(m_clock.elapsed()) / std::max(1, m_options.lessonSecondMs);
}

// Stopping first folds any running reading into the position before the clock restarts from zero;
// with autoLesson set, the next event is armed.
void WhiteboardServer::startLessonClock()
{
    stopLessonClock();
    m_clockRunning = true;
    m_clock.start();
    if (m_options.autoLesson)
        scheduleLessonStep();
}

// The position has to be read while m_clockRunning is still true, or the time since the clock
// started would be lost.
void WhiteboardServer::stopLessonClock()
{
    m_lessonTimer.stop();
    if (!m_clockRunning)
        return;
    Lesson &l = lesson();
    l.position = lessonPosition(m_lessonId);
    m_clockRunning = false;
    scheduleSave();
}

// The wait is the next event's time minus the current position, scaled by lessonSecondMs, and an
// event already due fires after 0 ms. An event at 30 s with the position at 27.5 and 1000 ms per
// second waits 2500 ms.
void WhiteboardServer::scheduleLessonStep()
{
    const Lesson &l = lesson();
    if (!m_clockRunning || l.step >= m_script.events.size())
        return;
    const double wait = std::max(0.0, m_script.events.at(l.step).atSeconds - lessonPosition(m_lessonId));
    m_lessonTimer.start(int(std::lround(wait * m_options.lessonSecondMs)));
}

// The position is set to the event's time and the clock restarts, so the timer's lateness does not
// build up from one event to the next. The step advances before each event plays, so a saved state
// never plays an event twice. With events at 5, 5 and 8, one firing plays both events at 5 and
// then arms the timer for 8.
void WhiteboardServer::runLessonStep()
{
    // Events due at the same moment go out together, in script order. The clock stands at the
    // events' time, whatever the timer's lateness.
    Lesson &l = lesson();
    if (l.step >= m_script.events.size())
        return;
    const double now = m_script.events.at(l.step).atSeconds;
    l.position = now;
    m_clock.start();
    while (l.step < m_script.events.size() && m_script.events.at(l.step).atSeconds <= now) {
        const devservice::LessonEvent event = m_script.events.at(l.step++);
        scheduleSave();
        playTeacherEvent(event);
        // The abort stops the clock through the disconnected handler, and no timer is armed here;
        // the pupil's next "ready" starts the clock and the schedule again.
        if (event.kind == devservice::LessonEvent::Kind::Drop)
            return; // the pupil's "ready" after reconnecting goes on
    }
    scheduleLessonStep();
}

// Reports whether the teacher is in and whether the camera and microphone are on. An unknown
// lesson gives the configured presence with camera and microphone on.
WhiteboardServer::TeacherState WhiteboardServer::teacherState(const QString &tutorRecordId) const
{
    const auto it = m_lessons.constFind(tutorRecordId);
    if (it == m_lessons.constEnd())
        return {m_options.teacherPresent, true, true};
    return {it->teacherIn.value_or(m_options.teacherPresent), it->teacherCamera, it->teacherMicrophone};
}

// Compares the teacher's state before and after the event, so teacherChanged is emitted only on a
// real change; a second teacher "ready" emits nothing.
void WhiteboardServer::playTeacherEvent(const devservice::LessonEvent &event)
{
    const TeacherState before = teacherState(m_lessonId);
    playEvent(event);
    if (teacherState(m_lessonId) != before)
        emit teacherChanged(m_lessonId);
}

void WhiteboardServer::playEvent(const devservice::LessonEvent &event)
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
    case Kind::Leave: {
        // An empty role or TEACHER means the teacher. The user id is the event's own id, or else
        // the teacher's id, or else an id LessonScript derives from the role.
        const bool teacher = event.role.isEmpty() || event.role == "TEACHER"_L1;
        const QString role = teacher ? u"TEACHER"_s : event.role;
        const QString user = !event.userId.isEmpty() ? event.userId
                             : teacher               ? m_options.teacherId
                                                     : devservice::LessonScript::standInUserId(role);
        const bool ready = event.kind == Kind::Ready;
        Lesson &l = lesson();
        if (teacher) {
            l.teacherIn = ready;
        } else {
            // Removing and then appending keeps each person in the list at most once: "ready"
            // moves the person to the end and "leave" removes them. The list is copied into the
            // lesson, so later changes to the options leave this lesson alone.
            QList<devservice::LessonPerson> others = l.others.value_or(m_options.online);
            others.removeAll(devservice::LessonPerson{user, role});
            if (ready)
                others.append({user, role});
            l.others = others;
        }
        scheduleSave();
        QJsonObject body{{"action"_L1, ready ? "ready"_L1 : "leave"_L1}, {"code"_L1, 0}, {"from_user_id"_L1, user},
                         {"role"_L1, role}};
        if (ready)
            body.insert("from_user_agent"_L1, teacher ? "useragent://teacher"_L1 : "useragent://guest"_L1);
        send(body);
        break;
    }
    case Kind::ModelChange:
        lesson().model = event.model;
        scheduleSave();
        send({{"action"_L1, "model_change"_L1}, {"code"_L1, 0}, {"model"_L1, event.model}});
        break;
    case Kind::Notice:
        // The teacher's connection lost (code 1): the teacher is out until a "ready" again.
        if (event.noticeCode == 1 && (event.role.isEmpty() || event.role == "TEACHER"_L1)) {
            lesson().teacherIn = false;
            scheduleSave();
        }
        sendNotify(event.noticeCode, event.role, event.message);
        break;
    case Kind::Drop:
        dropConnection();
        break;
    case Kind::Camera:
    case Kind::Microphone:
        // Nothing on the whiteboard: the lesson's audio/video room carries it (teacherChanged).
        (event.kind == Kind::Camera ? lesson().teacherCamera : lesson().teacherMicrophone) = event.on;
        scheduleSave();
        break;
    case Kind::Element: {
        // Cut in packets as a teacher's client would, over UDP with a copy over TCP.
        constexpr qsizetype kPacketChars = 400;
        // A 950-character element becomes fragments of 400, 400 and 150 characters, with packet
        // ids numbered on from m_nextPacketId.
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

// The header holds version 2, the body length, type 0 and the message id, the same layout
// onClientData() reads.
QByteArray WhiteboardServer::frame(const QByteArray &body, qint32 msgId)
{
    return le32(2) + le32(qint32(body.size())) + le32(0) + le32(msgId) + body;
}

// In SplitEveryByte mode everything is queued for the trickle timer. Other modes write directly,
// unless bytes are still queued, in which case the new bytes are queued behind them.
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

// Each body gets its own message id. In Merge mode all frames go out in one write, so the pupil
// may read several frames at once; in other modes each frame is written separately.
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

// Builds a 32-byte header, the layout onDatagrams() parses: the token in bytes 0–15 (cut to 16
// bytes, padded with zeros), the current epoch seconds as a little-endian uint64 at 16, number as
// an int32 at 24, type at byte 28, and zeros up to 32. The JSON follows the header.
QByteArray WhiteboardServer::udpDatagram(const QByteArray &token, quint8 type, qint32 number, const QByteArray &json)
{
    QByteArray h(32, '\0');
    memcpy(h.data(), token.constData(), size_t(qMin<qsizetype>(token.size(), 16)));
    qToLittleEndian<quint64>(quint64(QDateTime::currentSecsSinceEpoch()), h.data() + 16);
    qToLittleEndian<qint32>(number, h.data() + 24);
    h[28] = char(type);
    return h + json;
}

// The pupil's address is known only once it has sent a datagram; until then nothing is sent.
void WhiteboardServer::sendUdpToClient(const QByteArray &datagram)
{
    if (!m_clientUdpAddress.isNull())
        m_udp->writeDatagram(datagram, m_clientUdpAddress, m_clientUdpPort);
}

// Packets carry ids beginId through endId; udpOrder lets a caller send them in any order, repeat
// some or leave some out. m_nextPacketId moves past endId, so beginId 10 with three fragments
// gives endId 12 and a next id of 13. The datagrams and the TCP copy's message_id use m_nextMsgId
// without advancing it; only send() advances it.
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
        // The whole message reached the server: it is on the lesson's board from now on.
        recordElement(fragments.join(QString()));
        QJsonArray all;
        for (int i = 0; i < fragments.size(); ++i)
            all.append(packet(i));
        send({{"action"_L1, "message"_L1}, {"code"_L1, 0}, {"message_id"_L1, QString::number(m_nextMsgId)},
              {"message"_L1, all}});
    }
}

// classBegin records the current script position, and the downtime starts again from 0, because
// the pupil's elapsed time counts from this moment.
void WhiteboardServer::sendClassBegin()
{
    // A second "class_begin" starts the clock again, as the pupil's clock does.
    Lesson &l = lesson();
    l.classBegin = lessonPosition(m_lessonId);
    l.downtimeMs = 0;
    scheduleSave();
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

// Marks the lesson as over, so the next join starts it afresh.
void WhiteboardServer::sendClassOver()
{
    lesson().over = true;
    scheduleSave();
    send({{"action"_L1, "class_over"_L1}, {"code"_L1, 0}});
}

// Writes a header whose length field need not match the six body bytes that follow.
void WhiteboardServer::sendLength(qint32 length)
{
    writeBytes(le32(2) + le32(length) + le32(0) + le32(m_nextMsgId++) + QByteArray("{}{}{}"));
}

void WhiteboardServer::sendNonUtf8Body()
{
    writeBytes(frame(QByteArray("{\"action\":\"\xff\xfe\"}"), m_nextMsgId++));
}

// The body parses as JSON but is an array rather than an object.
void WhiteboardServer::sendNonObjectBody()
{
    writeBytes(frame(QByteArray("[\"class_over\"]"), m_nextMsgId++));
}

// Only aborts; the disconnected handler then clears m_client and stops the clock, unlike
// dropClient(), which does this itself.
void WhiteboardServer::dropConnection()
{
    if (m_client)
        m_client->abort();
}

// Datagrams shorter than the 32-byte header are ignored. Every other sender becomes the reply
// address. A datagram of type 2 carries a JSON packet from byte 32 on, and one of type 1 is echoed
// back as its header alone unless silent() holds.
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

// Builds a compact "line" element of width 4, not an eraser, with one x and y object per point.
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

// An element that is not a non-empty JSON object is skipped. A positive canvas_id becomes the
// lesson's canvasId, which pictures placed at canvas −1 use. The board item carries the current
// m_nextMsgId as a string.
void WhiteboardServer::recordElement(const QString &element)
{
    const QJsonObject e = QJsonDocument::fromJson(element.toUtf8()).object();
    if (e.isEmpty())
        return;
    Lesson &l = lesson();
    const int canvas = e.value("canvas_id"_L1).toInt(0);
    if (canvas > 0)
        l.canvasId = canvas;
    l.board.append(QJsonObject{{"timestamp"_L1, double(QDateTime::currentMSecsSinceEpoch())},
                               {"value"_L1, QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, element},
                                                        {"message_id"_L1, QString::number(m_nextMsgId)}}}});
    scheduleSave();
}

// A pupil's "message": its packets joined into elements, each recorded on the lesson's board. A
// picture the pupil placed (canvas -1: "wherever the lesson is") goes on the canvas last drawn on
// and comes back to the pupil, as the service hands every placed picture to everyone in the lesson.
void WhiteboardServer::onPupilMessage(const Frame &f)
{
    QStringList elements;
    const QJsonValue message = f.json.value("message"_L1);
    if (message.isString()) {
        elements.append(message.toString());
    } else {
        // QMap keeps each group's fragments sorted by packet id, so they join in id order whatever
        // the arrival order. Packets 7, 5, 6 with begin 5 and end 7 join as 5, 6, 7. A repeated
        // packet id keeps the last fragment.
        QMap<qint64, QMap<qint64, QString>> groups; // begin id -> packet id -> fragment
        QMap<qint64, qint64> ends;
        for (const QJsonValue &v : message.toArray()) {
            const QJsonObject p = v.toObject();
            const qint64 begin = p.value("begin_id"_L1).toInteger();
            ends.insert(begin, p.value("end_id"_L1).toInteger());
            groups[begin].insert(p.value("packet_id"_L1).toInteger(), p.value("message"_L1).toString());
        }
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            const qint64 end = ends.value(it.key());
            // A group needs exactly end − begin + 1 distinct packets; with begin 5 and end 7, two
            // packets are not enough.
            if (end < it.key() || end - it.key() + 1 != it->size())
                continue; // packets missing: the pupil's client sends whole messages over TCP
            elements.append(QStringList(it->values()).join(QString()));
        }
    }
    for (const QString &text : std::as_const(elements)) {
        QJsonObject e = QJsonDocument::fromJson(text.toUtf8()).object();
        // The picture is recorded once, with its canvas filled in, and sent back as a
        // single-packet message under a new packet id; the original text is not recorded as well.
        if (e.value("type"_L1).toString() == "image"_L1 && e.value("canvas_id"_L1).toInt(0) < 0) {
            e.insert("canvas_id"_L1, lesson().canvasId);
            const QString placed = QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
            const qint64 id = m_nextPacketId++;
            recordElement(placed);
            send({{"action"_L1, "message"_L1}, {"code"_L1, 0}, {"message_id"_L1, QString::number(m_nextMsgId)},
                  {"message"_L1, QJsonArray{QJsonObject{{"begin_id"_L1, id}, {"end_id"_L1, id}, {"packet_id"_L1, id},
                                                        {"sender_id"_L1, e.value("sender_id"_L1)},
                                                        {"message"_L1, placed}}}}});
            continue;
        }
        recordElement(text);
    }
}

// Starts with a teacher "ready" item giving the canvas size, then the lesson's board, or the
// script's board for an unknown lesson, without creating that lesson.
QJsonArray WhiteboardServer::lessonHistory(const QString &tutorRecordId) const
{
    QJsonArray items{QJsonObject{
        {"timestamp"_L1, double(QDateTime::currentMSecsSinceEpoch())},
        {"value"_L1, QJsonObject{{"action"_L1, "ready"_L1}, {"code"_L1, 0}, {"from_user_id"_L1, m_options.teacherId},
                                 {"canvas_width"_L1, m_options.canvasWidth}, {"canvas_height"_L1, m_options.canvasHeight}}}}};
    const auto it = m_lessons.constFind(tutorRecordId);
    const QJsonArray board = it != m_lessons.constEnd() ? it->board : freshLesson().board;
    for (const QJsonValue &item : board)
        items.append(item);
    return items;
}

// Without a state file this does nothing. Restarting the 0 ms single-shot timer merges every call
// made within one event-loop turn into a single write.
void WhiteboardServer::scheduleSave()
{
    if (!m_stateFile.isEmpty())
        m_saveTimer.start();
}

// Reads the file at once, and the lessons held in memory are replaced by the file's.
void WhiteboardServer::setStateFile(const QString &path)
{
    m_stateFile = path;
    reloadState();
}

// QSaveFile writes to a temporary file and replaces the state file only on commit(), so an
// interrupted write leaves the previous file; if it cannot open, nothing is written. Optional
// fields are left out when unset, so reading them back restores them as unset.
void WhiteboardServer::flushState()
{
    m_saveTimer.stop();
    if (m_stateFile.isEmpty())
        return;
    QJsonObject lessons;
    for (auto it = m_lessons.cbegin(); it != m_lessons.cend(); ++it) {
        const Lesson &l = *it;
        // The running clock's reading, so that a restart takes the lesson up at this moment.
        QJsonObject o{{"board"_L1, l.board}, {"step"_L1, double(l.step)}, {"position"_L1, lessonPosition(it.key())},
                      {"class_begin"_L1, l.classBegin}, {"over"_L1, l.over}, {"canvas_id"_L1, l.canvasId}};
        if (l.teacherIn)
            o.insert("teacher_in"_L1, *l.teacherIn);
        o.insert("teacher_camera"_L1, l.teacherCamera);
        o.insert("teacher_microphone"_L1, l.teacherMicrophone);
        if (l.model)
            o.insert("model"_L1, *l.model);
        if (l.downSinceMs >= 0)
            o.insert("down_since"_L1, double(l.downSinceMs));
        if (l.downtimeMs > 0)
            o.insert("downtime"_L1, double(l.downtimeMs));
        if (l.others) {
            QJsonArray others;
            for (const devservice::LessonPerson &p : *l.others)
                others.append(QJsonObject{{"user"_L1, p.userId}, {"role"_L1, p.role}});
            o.insert("others"_L1, others);
        }
        lessons.insert(it.key(), o);
    }
    const QJsonObject root{{"tcp_port"_L1, m_lastTcpPort}, {"udp_port"_L1, m_lastUdpPort}, {"lessons"_L1, lessons}};
    QSaveFile file(m_stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// The clock is stopped first; the save this schedules is cancelled, and every lesson is then
// replaced by the file's.
void WhiteboardServer::reloadState()
{
    stopLessonClock();
    m_saveTimer.stop();
    m_lessons.clear();
    if (m_stateFile.isEmpty())
        return;
    QFile file(m_stateFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Our own file, but read as carefully as any other: a bad one starts the lessons afresh.
    const QJsonObject root = QJsonDocument::fromJson(file.read(kMaxStateBytes)).object();
    const auto port = [&root](QLatin1StringView key) {
        const qint64 p = root.value(key).toInteger();
        return p > 0 && p <= 65535 ? quint16(p) : quint16(0);
    };
    // The ports are taken only when both are in 1–65535; otherwise the ones already remembered
    // stay.
    if (port("tcp_port"_L1) && port("udp_port"_L1)) {
        m_lastTcpPort = port("tcp_port"_L1);
        m_lastUdpPort = port("udp_port"_L1);
    }
    const QJsonObject lessons = root.value("lessons"_L1).toObject();
    for (auto it = lessons.constBegin(); it != lessons.constEnd(); ++it) {
        const QJsonObject o = it->toObject();
        Lesson l;
        l.board = o.value("board"_L1).toArray();
        // The script may be set after the state is read: a step past its end plays nothing.
        l.step = qsizetype(std::clamp<qint64>(o.value("step"_L1).toInteger(), 0, devservice::LessonScript::kMaxEvents));
        // Values are kept in range when read: position and downtime no lower than 0. A missing
        // class_begin gives −1, canvas_id 1, and camera and microphone on.
        l.position = std::max(0.0, o.value("position"_L1).toDouble());
        l.classBegin = o.value("class_begin"_L1).toDouble(-1);
        l.downSinceMs = o.value("down_since"_L1).toInteger(-1);
        l.downtimeMs = std::max<qint64>(0, o.value("downtime"_L1).toInteger());
        l.over = o.value("over"_L1).toBool();
        l.canvasId = o.value("canvas_id"_L1).toInt(1);
        if (o.value("teacher_in"_L1).isBool())
            l.teacherIn = o.value("teacher_in"_L1).toBool();
        l.teacherCamera = o.value("teacher_camera"_L1).toBool(true);
        l.teacherMicrophone = o.value("teacher_microphone"_L1).toBool(true);
        if (o.value("model"_L1).isString())
            l.model = o.value("model"_L1).toString();
        if (o.value("others"_L1).isArray()) {
            QList<devservice::LessonPerson> others;
            for (const QJsonValue &v : o.value("others"_L1).toArray())
                others.append({v.toObject().value("user"_L1).toString(), v.toObject().value("role"_L1).toString()});
            l.others = others;
        }
        m_lessons.insert(it.key(), l);
    }
}
