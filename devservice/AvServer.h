#pragma once

// The development service's audio/video server: its own Janus (devservice/JanusServer.h) with a TURN
// server beside it (devservice/TurnServer.h, for pupils whose network lets no UDP through), reached by
// the clients at ws://HOST:PORT/janus on the service's HTTP port through a relay
// (devservice/JanusRelay.h), a room per lesson made by the service itself, and the scripted teacher
// in every room (devservice/TeacherMedia.h).
//
// Janus's VideoRoom takes rooms from the holder of its admin key only, so no client can make one:
// the service makes a lesson's room (named by the lesson's tutor record id, as text) when the
// lesson's connect information is asked for, and again every time Janus (re)starts. The rooms and
// the lessons the teacher is in are kept in the service's state folder (av-rooms.json): a service
// started again with it makes them again and brings the teacher back. The room has a
// secret of the service's, so that no client can destroy or change it either.
//
// Where Janus cannot run (unavailableReason()), nothing starts, the relay turns clients away and the
// lessons run without audio and video.
//
// Main thread only; owned by the service (a companion: stopped and started with it).

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

namespace devservice {

class DevService;
class JanusClient;
class JanusRelay;
class JanusServer;
class TeacherMedia;
class TurnServer;

class AvServer : public QObject
{
    Q_OBJECT
public:
    // The path of the WebSocket endpoint on the service's port.
    static constexpr char kPath[] = "/janus";
    static constexpr int kMaxPublishersPerRoom = 6; // a pupil, a teacher, and room for guests
    static constexpr int kRoomBitrate = 800000;     // bits per second per publisher
    static constexpr qsizetype kMaxRooms = 1000;
    // A Janus that ends by itself is started again, after a delay that doubles with every crash in
    // a row up to a bound, so that a Janus that cannot stay up does not spin; one that stayed up
    // for kStableMs counts as well again.
    static constexpr int kFirstRestartDelayMs = 1000;
    static constexpr int kMaxRestartDelayMs = 30000;
    static constexpr int kStableMs = 60000;

    explicit AvServer(DevService &service);
    ~AvServer() override;

    // Starts Janus where it can run; false (and unavailableReason()) where not.
    bool start();
    // Stops Janus, and any restart that was waiting.
    void stop();
    // The delay of the restart waiting after a crash of Janus; 0 when none waits.
    int pendingRestartDelayMs() const { return m_restart.isActive() ? m_restart.interval() : 0; }
    // Why the lessons run without audio and video here; empty while Janus runs or starts.
    QString unavailableReason() const { return m_unavailable; }
    bool isReady() const { return m_handle != 0; }
    JanusServer *janus() const { return m_janus; }
    // The TURN server beside Janus (devservice/TurnServer.h); it runs where coturn is installed.
    TurnServer *turn() const { return m_turn; }
    JanusRelay *relay() const { return m_relay; }
    // The scripted teacher's camera and microphone in the lessons' rooms (devservice/TeacherMedia.h).
    TeacherMedia *teacher() const;
    // What a client connects to: ws://127.0.0.1:PORT/janus on the service's port.
    QUrl clientUrl() const;

    // The lesson's room, made now when Janus is ready and again after every start of Janus.
    void openRoom(const QString &room);
    // The room, and the scripted teacher in it: what a lesson's connect information opens.
    void openLesson(const QString &room);
    QStringList rooms() const { return m_roomSecrets.keys(); }
    QStringList lessons() const { return m_lessons; }
    bool isRoomReady(const QString &room) const { return m_readyRooms.contains(room); }
    // Janus is ready and every room known is made (true where Janus cannot run: there is nothing
    // to wait for). A service started again with its state answers only then, so that no engine
    // is told "No such room" for a lesson it was in.
    bool roomsReady() const;

    // Tests: what Janus says. "listparticipants" of a room (nullopt when Janus cannot answer or
    // has no such room), and the ICE candidates of every handle of every session, from Janus's
    // admin API: Janus's own (local) and the peers' (remote), as candidate lines.
    void listParticipants(const QString &room, std::function<void(std::optional<QJsonArray>)> done);
    void iceCandidates(std::function<void(QStringList local, QStringList remote)> done);

signals:
    // Janus is ready and the service's own session on it is open.
    void ready();
    // Janus ended (stopped, crashed or killed); the rooms go with it and come again on the next start.
    void down();
    void roomReady(const QString &room);
    // roomsReady() has become true.
    void allRoomsReady();

private:
    void onJanusReady();
    void onJanusExited();
    void onJanusCrashed(const QString &how);
    void makeRoom(const QString &room);
    void loadState();
    void saveState() const;

    DevService &m_service;
    JanusServer *m_janus = nullptr;
    TurnServer *m_turn = nullptr;
    JanusRelay *m_relay = nullptr;
    JanusClient *m_control = nullptr; // the service's own session, with a VideoRoom handle
    qint64 m_handle = 0;
    bool m_janusUp = false; // Janus was ready and has not ended since
    QHash<QString, QString> m_roomSecrets;
    QStringList m_lessons; // rooms the teacher was opened in; kept in the state with the rooms
    QString m_stateFile;
    QStringList m_readyRooms;
    QString m_unavailable;
    QTimer m_restart;          // single shot: the start after a crash
    int m_crashesInARow = 0;
    QElapsedTimer m_readySince; // since Janus was last ready
};

// Makes the service's audio/video server and its WebSocket endpoint, and starts it. The lessons
// whose connect information is asked for from then on get their rooms, and the scripted teacher
// comes into them. The engines pin their ICE candidates to the host of the service's address: for
// media to flow, the service listens on JanusServer::kIceAddress.
void registerAvEndpoints(DevService &service);
// The service's audio/video server; nullptr before registerAvEndpoints().
AvServer *avServer(DevService &service);

} // namespace devservice
