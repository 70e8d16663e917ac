/*
 * Runs a Janus media server, a relay for the clients' WebSockets and a TURN server for the dev
 * service, and keeps each room's secret and the list of lessons, the room and lesson names saved
 * in a JSON state file. When Janus is ready, a control client opens a session, attaches the
 * videoroom plugin and creates every known room; each answer marks that room ready, and
 * allRoomsReady follows once every room is. An exit clears the handle, the ready rooms and the
 * relay's sockets, and a crash schedules a restart that waits longer after each quick fall.
 * registerAvEndpoints puts all this into a DevService once: the WebSocket route, a room and
 * teacher per lesson asked for, stop and start with the service, and the teacher back in its saved
 * lessons.
 */
#include "devservice/AvServer.h"

#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/JanusClient.h"
#include "devservice/JanusRelay.h"
#include "devservice/JanusServer.h"
#include "devservice/TeacherMedia.h"
#include "devservice/TurnServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// Two random 64-bit numbers in base 36, joined; only the names are saved, so each load gives the
// rooms new secrets.
QString roomSecret()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36)
           + QString::number(QRandomGenerator::system()->generate64(), 36);
}

// Every candidate line under `key` anywhere in `value` (the admin API nests them per stream and
// component).
void collectCandidates(const QJsonValue &value, const QString &key, QStringList &out)
{
    // Arrays and objects are walked to any depth; a matching key holding an array adds its
    // elements, any other value is searched further.
    if (value.isArray()) {
        for (const QJsonValue &v : value.toArray())
            collectCandidates(v, key, out);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == key && it.value().isArray()) {
            for (const QJsonValue &c : it.value().toArray())
                out.append(c.toString());
        } else {
            collectCandidates(it.value(), key, out);
        }
    }
}

} // namespace

AvServer::AvServer(DevService &service) : QObject(&service), m_service(service)
{
    m_janus = new JanusServer(this);
    // The relay asks for Janus's address each time it needs it, and gets an empty URL while Janus
    // is not ready.
    m_relay = new JanusRelay([this] { return m_janus->isReady() ? m_janus->url() : QUrl(); }, this);
    connect(m_janus, &JanusServer::ready, this, &AvServer::onJanusReady);
    connect(m_janus, &JanusServer::exited, this, &AvServer::onJanusExited);
    connect(m_janus, &JanusServer::crashed, this, &AvServer::onJanusCrashed);
    m_restart.setSingleShot(true);
    // Single-shot, so that one crash gives one restart; start() stops it again if the service is
    // started by hand first.
    connect(&m_restart, &QTimer::timeout, this, [this] {
        if (!start())
            qWarning().noquote() << "zdr-devservice: the audio/video server cannot start again:" << m_unavailable;
    });
    m_turn = new TurnServer(this);
    connect(m_turn, &TurnServer::failed, this, [](const QString &reason) {
        qWarning().noquote() << "zdr-devservice: the TURN server failed:" << reason;
    });
    // A recorded reason makes roomsReady() report true, so that whoever waits for the rooms is not
    // kept waiting for a server that will not come.
    connect(m_janus, &JanusServer::failed, this, [this](const QString &reason) {
        m_unavailable = reason;
        qWarning().noquote() << "zdr-devservice: the audio/video server failed:" << reason;
    });
    loadState();
}

void AvServer::loadState()
{
    m_stateFile = m_service.statePath(u"av-rooms.json"_s);
    QFile file(m_stateFile);
    if (m_stateFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    // At most 1 MiB is read; a file that is not a JSON object gives an empty state and so no
    // rooms.
    const QJsonObject state = QJsonDocument::fromJson(file.read(1 << 20)).object();
    for (const QJsonValue &v : state.value(u"rooms"_s).toArray()) {
        const QString room = v.toString();
        // Duplicates and names past kMaxRooms are dropped, as openRoom drops them.
        if (!room.isEmpty() && !m_roomSecrets.contains(room) && m_roomSecrets.size() < kMaxRooms)
            m_roomSecrets.insert(room, roomSecret());
    }
    for (const QJsonValue &v : state.value(u"lessons"_s).toArray()) {
        // A lesson is kept only if its room was loaded, and only once.
        if (m_roomSecrets.contains(v.toString()) && !m_lessons.contains(v.toString()))
            m_lessons.append(v.toString());
    }
}

void AvServer::saveState() const
{
    if (m_stateFile.isEmpty())
        return;
    QStringList rooms = m_roomSecrets.keys();
    // Sorted so that the same rooms always give the same file.
    rooms.sort();
    QSaveFile file(m_stateFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{u"rooms"_s, QJsonArray::fromStringList(rooms)},
                                         {u"lessons"_s, QJsonArray::fromStringList(m_lessons)}})
                   .toJson());
    // QSaveFile replaces the old file only on a successful commit, so a failed write leaves the
    // previous state.
    if (!file.commit())
        qWarning().noquote() << "zdr-devservice: cannot keep the audio/video rooms in" << m_stateFile;
}

bool AvServer::roomsReady() const
{
    // An unavailable server counts as ready so that waiters go on; with the videoroom handle and
    // no rooms the answer is also true.
    if (!m_unavailable.isEmpty())
        return true;
    if (m_handle == 0)
        return false;
    for (auto it = m_roomSecrets.cbegin(); it != m_roomSecrets.cend(); ++it) {
        if (!m_readyRooms.contains(it.key()))
            return false;
    }
    return true;
}

AvServer::~AvServer()
{
    // The relay's sockets go before Janus, so that Janus sees its clients leave.
    delete m_relay;
    m_relay = nullptr;
    delete m_control;
    m_control = nullptr;
    // JanusServer is a child and is deleted after this body by QObject; disconnecting first keeps
    // its exited or crashed signals from reaching this half-destroyed object.
    m_janus->disconnect(this);
}

bool AvServer::start()
{
    m_restart.stop();
    m_unavailable = JanusServer::unavailableReason();
    if (!m_unavailable.isEmpty())
        return false;
    if (!m_janus->start()) {
        m_unavailable = m_janus->lastError();
        return false;
    }
    // Without coturn the lessons still have audio and video wherever UDP gets through; the
    // service says so in its one line about the TURN server.
    if (TurnServer::unavailableReason().isEmpty() && !m_turn->start())
        qWarning().noquote() << "zdr-devservice: the TURN server cannot start:" << m_turn->lastError();
    return true;
}

void AvServer::stop()
{
    m_restart.stop();
    // The relay goes before Janus, as in the destructor, so that Janus sees its clients leave.
    m_relay->closeAll();
    m_janus->stop();
    m_turn->stop();
}

QUrl AvServer::clientUrl() const
{
    // Same host and port as the service, with the scheme changed to ws and the path set to kPath.
    QUrl url = m_service.baseUrl();
    url.setScheme(u"ws"_s);
    url.setPath(QLatin1StringView(kPath));
    return url;
}

void AvServer::onJanusReady()
{
    m_janusUp = true;
    // Measures how long Janus stays up, which onJanusCrashed uses to reset the restart backoff.
    m_readySince.start();
    delete m_control;
    m_control = new JanusClient(this);
    JanusClient *control = m_control;
    connect(control, &JanusClient::opened, this, [this, control] {
        control->createSession([this, control](bool ok) {
            // A control client replaced by a newer one (a later ready) is ignored here and in
            // every callback below.
            if (!ok || control != m_control)
                return;
            control->attach(u"janus.plugin.videoroom"_s, [this, control](qint64 handle) {
                // A handle of 0 means the attach failed; the server then stays without rooms until
                // the next ready.
                if (handle == 0 || control != m_control)
                    return;
                m_handle = handle;
                m_unavailable.clear();
                emit ready();
                // Rooms opened while there was no handle are created now.
                for (const QString &room : m_roomSecrets.keys())
                    makeRoom(room);
                if (roomsReady())
                    emit allRoomsReady();
            });
        });
    });
    // The service's own session went: Janus is going down, or restarting.
    connect(control, &JanusClient::closed, this, [this, control] {
        if (control == m_control)
            m_handle = 0;
    });
    control->open(m_janus->url());
}

void AvServer::onJanusExited()
{
    // down is emitted only once per ready, even if exits repeat.
    const bool wasUp = std::exchange(m_janusUp, false);
    m_handle = 0;
    m_readyRooms.clear();
    if (m_control) {
        // deleteLater, since the exit may come while the client is inside one of its own
        // callbacks.
        m_control->deleteLater();
        m_control = nullptr;
    }
    m_relay->closeAll();
    if (wasUp)
        emit down();
}

void AvServer::onJanusCrashed(const QString &how)
{
    // Janus stands in for a server that operators keep running: the service starts it again by
    // itself, later each time it falls again soon.
    if (m_readySince.isValid() && m_readySince.hasExpired(kStableMs))
        m_crashesInARow = 0;
    m_readySince.invalidate();
    // The delay doubles per crash in a row: kFirstRestartDelayMs, then twice it, then four times
    // it, up to kMaxRestartDelayMs; the shift stops at 16 so the qint64 cannot overflow.
    const int delay = int(std::min<qint64>(qint64(kFirstRestartDelayMs) << std::min(m_crashesInARow, 16), kMaxRestartDelayMs));
    ++m_crashesInARow;
    qWarning().noquote() << "zdr-devservice: the audio/video server" << how << "- starting it again in"
                         << delay << "ms";
    m_restart.start(delay);
}

void AvServer::openRoom(const QString &room)
{
    // Empty names, rooms already known and rooms past kMaxRooms change nothing.
    if (room.isEmpty() || m_roomSecrets.contains(room) || m_roomSecrets.size() >= kMaxRooms)
        return;
    m_roomSecrets.insert(room, roomSecret());
    saveState();
    // Without a handle the room is created on the next attach in onJanusReady.
    if (m_handle != 0)
        makeRoom(room);
}

void AvServer::openLesson(const QString &room)
{
    openRoom(room);
    // openRoom may have refused the room (empty name or kMaxRooms reached); then there is no
    // lesson either.
    if (!m_roomSecrets.contains(room))
        return;
    if (!m_lessons.contains(room)) {
        m_lessons.append(room);
        saveState();
    }
    if (TeacherMedia *t = teacher())
        t->openLesson(room);
}

void AvServer::makeRoom(const QString &room)
{
    const QJsonObject create{{u"request"_s, u"create"_s},
                             {u"room"_s, room},
                             {u"admin_key"_s, m_janus->adminKey()},
                             {u"secret"_s, m_roomSecrets.value(room)},
                             {u"description"_s, u"lesson "_s + room},
                             {u"publishers"_s, kMaxPublishersPerRoom},
                             {u"bitrate"_s, kRoomBitrate},
                             {u"audiocodec"_s, u"opus"_s},
                             // What a teacher's browser may send, as a production room takes it
                             // (the first that a publisher offers wins, in this order).
                             {u"videocodec"_s, u"vp8,vp9,h264"_s},
                             {u"notify_joining"_s, true},
                             {u"permanent"_s, false}};
    // The guarded pointer plus the comparison drop answers that come to a control client that was
    // deleted or replaced meanwhile.
    QPointer<JanusClient> control = m_control;
    m_control->message(m_handle, create, [this, control, room](const QJsonObject &answer) {
        if (control != m_control)
            return;
        // 427: the room is there already (made by an earlier call).
        const qint64 error = JanusClient::errorCode(answer);
        if (error != 0 && error != 427) {
            qWarning().noquote() << "zdr-devservice: Janus made no room" << room << "error" << error;
            return;
        }
        // Read before the room is added, so that allRoomsReady is sent only when the last missing
        // room arrives, while roomReady goes out on every success, a repeated 427 included.
        const bool wereReady = roomsReady();
        if (!m_readyRooms.contains(room))
            m_readyRooms.append(room);
        emit roomReady(room);
        if (!wereReady && roomsReady())
            emit allRoomsReady();
    });
}

void AvServer::listParticipants(const QString &room, std::function<void(std::optional<QJsonArray>)> done)
{
    if (!m_control || m_handle == 0) {
        // Answered on the next event loop turn, so that done never runs inside this call, as on
        // the asynchronous path.
        QTimer::singleShot(0, this, [done] { done(std::nullopt); });
        return;
    }
    m_control->message(m_handle, {{u"request"_s, u"listparticipants"_s}, {u"room"_s, room}},
                       [done](const QJsonObject &answer) {
                           const QJsonObject data = JanusClient::pluginData(answer);
                           if (JanusClient::errorCode(answer) != 0 || !data.contains(u"participants"_s))
                               done(std::nullopt);
                           else
                               done(data.value(u"participants"_s).toArray());
                       });
}

void AvServer::iceCandidates(std::function<void(QStringList local, QStringList remote)> done)
{
    // A connection of its own to the admin API: list_sessions, list_handles per session,
    // handle_info per handle; the answer once every handle has answered.
    auto *admin = new JanusClient(this);
    struct Gathered
    {
        QStringList local, remote;
        int waiting = 0;
        bool finished = false;
    };
    auto gathered = std::make_shared<Gathered>();
    const QString secret = m_janus->adminSecret();
    // The finished flag keeps done to one call: admin->close() emits closed, which calls finish
    // again.
    auto finish = [admin, gathered, done] {
        if (gathered->finished)
            return;
        gathered->finished = true;
        admin->close();
        admin->deleteLater();
        done(gathered->local, gathered->remote);
    };
    // A connection that closes early still answers, with whatever was gathered so far.
    connect(admin, &JanusClient::closed, this, finish);
    connect(admin, &JanusClient::opened, this, [admin, gathered, secret, finish] {
        admin->send({{u"janus"_s, u"list_sessions"_s}, {u"admin_secret"_s, secret}},
                    [admin, gathered, secret, finish](const QJsonObject &sessions) {
            const QJsonArray ids = sessions.value(u"sessions"_s).toArray();
            // waiting counts answers still due: first one per session.
            gathered->waiting = int(ids.size());
            if (ids.isEmpty())
                finish();
            for (const QJsonValue &session : ids) {
                admin->send({{u"janus"_s, u"list_handles"_s}, {u"session_id"_s, session}, {u"admin_secret"_s, secret}},
                            [admin, gathered, secret, finish, session](const QJsonObject &handles) {
                    const QJsonArray hs = handles.value(u"handles"_s).toArray();
                    // Each session's answer turns its one pending answer into one per handle; with
                    // two sessions holding 3 and 0 handles, waiting goes 2, 4, 3, then down to 0
                    // after the three handle_info answers.
                    gathered->waiting += int(hs.size()) - 1;
                    if (gathered->waiting == 0)
                        finish();
                    for (const QJsonValue &handle : hs) {
                        admin->send({{u"janus"_s, u"handle_info"_s}, {u"session_id"_s, session},
                                     {u"handle_id"_s, handle}, {u"admin_secret"_s, secret}},
                                    [gathered, finish](const QJsonObject &info) {
                            collectCandidates(info.value(u"info"_s), u"local-candidates"_s, gathered->local);
                            collectCandidates(info.value(u"info"_s), u"remote-candidates"_s, gathered->remote);
                            if (--gathered->waiting == 0)
                                finish();
                        });
                    }
                });
            }
        });
    });
    // Without a ready server the admin connection is never opened and the caller gets two empty
    // lists.
    if (!m_janus->isReady()) {
        QTimer::singleShot(0, this, finish);
        return;
    }
    admin->open(m_janus->adminUrl(), u"janus-admin-protocol"_s);
}

void registerAvEndpoints(DevService &service)
{
    // A second call on the same service does nothing.
    if (avServer(service))
        return;
    auto *av = new AvServer(service);
    // Parented to the AvServer, which is where teacher() finds it.
    auto *teacher = new TeacherMedia(*av, *classroomWhiteboardServer(service), av);
    service.webSocketRoute(QString::fromLatin1(AvServer::kPath),
                           [av](std::unique_ptr<QWebSocket> socket) { av->relay()->accept(std::move(socket)); },
                           {u"janus-protocol"_s});
    // Every lesson asked for gets its room (the engines retry until it is there) and its teacher.
    QObject::connect(&service, &DevService::requestReceived, av, [av, &service](const RecordedRequest &request) {
        // Only requests that lessonOfConnectInfo maps to a lesson open one.
        if (const std::optional<qint64> lesson = lessonOfConnectInfo(service, request))
            av->openLesson(QString::number(*lesson));
    });
    service.addCompanion(av, [av] { av->stop(); }, [av] {
        av->start();
        return true; // a service without audio and video is still a service
    });
    av->start();
    // A service started again with its state: the teacher comes back into the lessons it was in,
    // once the service has its address (the engine's server is the service's own port).
    auto restore = [av, teacher] {
        for (const QString &room : av->lessons())
            teacher->openLesson(room);
    };
    if (service.isListening())
        restore();
    else
        QObject::connect(&service, &DevService::listening, teacher, restore, Qt::SingleShotConnection);
}

TeacherMedia *AvServer::teacher() const
{
    // Null if no TeacherMedia is a direct child.
    return findChild<TeacherMedia *>(QString(), Qt::FindDirectChildrenOnly);
}

AvServer *avServer(DevService &service)
{
    return service.findChild<AvServer *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace devservice
