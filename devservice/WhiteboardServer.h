#pragma once

// A whiteboard server on loopback for tests and local runs: TCP with the 16-byte little-endian
// frame header and a JSON body, UDP with the 32-byte header. It plays a scripted teacher, answers
// the client's control packets, records every frame and datagram it receives, and can be told to
// misbehave (split or merge frames, bad lengths, bad bodies, silence, a dropped connection).
//
// Like the service it stands for, it keeps each lesson (by the tutor record id of "join"): every
// element drawn on its board by the teacher or the pupil, which the history endpoint answers, and
// the lesson's clock and the teacher's place in the script. A pupil who comes back (a new
// connection, or the server closed and opened again) finds the lesson where it was; with a state
// file the lessons and the ports outlive the process.
//
// It is written from the wire format alone, without the client's code, so that a test of the
// client against it checks the bytes and not a shared mistake.

#include "devservice/LessonScript.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <optional>

#include <QTcpSocket>

class QTcpServer;
class QUdpSocket;

class WhiteboardServer : public QObject
{
    Q_OBJECT
public:
    struct Frame
    {
        qint32 version = 0;
        qint32 length = 0;
        qint32 type = 0;
        qint32 msgId = 0;
        QByteArray body;
        QJsonObject json;
        QString action() const { return json.value(QLatin1String("action")).toString(); }
    };
    struct Datagram
    {
        QByteArray bytes;
        QByteArray token; // the 16 token bytes as sent
        quint64 timestamp = 0;
        qint32 messageNumber = 0;
        quint8 type = 0;
        QJsonObject packet; // data datagrams
    };
    enum class WriteMode {
        Whole,          // one write per frame
        SplitEveryByte, // every byte its own write, one per turn of the event loop
        Merge,          // the frames of one call in a single write
    };
    struct Options
    {
        QString teacherId = QStringLiteral("7");
        QByteArray udpToken = "dev-udp-token-0123456789"; // longer than the 16 bytes the header holds
        QString reconnectToken = QStringLiteral("dev-reconnect-token");
        bool teacherPresent = true;   // "ready_ack" lists the teacher
        bool teacherReady = true;     // the teacher's own "ready" follows "ready_ack"
        bool udpInJoinAck = true;     // "join_ack" names the UDP port
        qint64 udpPortOverride = -1;  // a port to name instead of the real one (-1: the real one)
        bool answerJoin = true;       // false: "join" goes unanswered
        qint64 connectAckCode = 0;
        qint64 joinAckCode = 0;
        bool autoLesson = false;      // after "ready": the teacher plays the lesson script
        int lessonSecondMs = 1000;    // milliseconds that stand for one second of the script
        double canvasWidth = 1600;    // the canvas size "join_ack" and "ready_ack" name; 0 leaves it out
        double canvasHeight = 900;
        QString model;                // "join_ack"'s "model" ("free", "busy"); empty leaves it out
        QList<devservice::LessonPerson> online; // others in a lesson at entry, besides pupil and teacher
        qint64 reconnectMaxDuration = 20; // "re_connect_max_duration" of "connect_ack", seconds
    };

    explicit WhiteboardServer(QObject *parent = nullptr);
    ~WhiteboardServer() override;

    // Listens on address() (127.0.0.1 unless set); ports of 0 let the system choose, or the ports
    // of the state file when it names some and they are free.
    bool listen(quint16 tcpPort = 0, quint16 udpPort = 0);
    // The loopback address to listen on: the service's own, so that a pupil in another network of
    // loopback addresses reaches the board where it reaches the service. A listening server moves
    // there at once, on the same ports.
    bool setAddress(const QHostAddress &address);
    QHostAddress address() const { return m_address; }
    // Stops listening and drops the pupil, as a server that goes down; the lessons stay.
    void close();
    // Listens again on the ports of the last listen().
    bool reopen();
    bool isListening() const { return m_server != nullptr; }

    // The file the lessons and the ports are kept in (empty: memory only). Setting it reads it.
    void setStateFile(const QString &path);
    // Writes what a pending change has not yet written.
    void flushState();
    // Forgets the lessons, then reads them back from the state file when there is one.
    void reloadState();

    // The lesson history as the history endpoint answers it: "ready" with the canvas size, then
    // every element of the lesson's board in the order drawn. A lesson no pupil has entered yet
    // has the script's opening board.
    QJsonArray lessonHistory(const QString &tutorRecordId) const;
    // The tutor record id of the lesson the current (or last) connection joined.
    QString currentLessonId() const { return m_lessonId; }
    // Seconds of the lesson script the lesson has reached (its clock runs while the pupil is in).
    double lessonPosition(const QString &tutorRecordId) const;
    quint16 tcpPort() const;
    quint16 udpPort() const;
    QString host() const { return m_address.toString(); }
    Options &options() { return m_options; }

    // What the client sent.
    const QList<Frame> &frames() const { return m_frames; }
    const QList<Datagram> &datagrams() const { return m_datagrams; }
    QStringList actions() const;
    // "tcp:<action>" per frame, "udp:<type>" per datagram, "open" and "closed" per connection.
    const QStringList &timeline() const { return m_timeline; }
    bool hasClient() const { return m_client != nullptr; }
    // Bytes handed to the connection that the system has not taken yet (0 without a client).
    qint64 pendingBytes() const { return m_client ? m_client->bytesToWrite() : 0; }
    bool clientUdpKnown() const { return !m_clientUdpAddress.isNull(); }
    void clearRecords();

    // What the server sends.
    void setWriteMode(WriteMode mode) { m_writeMode = mode; }
    void send(const QJsonObject &body);
    void sendAll(const QList<QJsonObject> &bodies); // honours WriteMode::Merge
    void sendRaw(const QByteArray &bytes);
    static QByteArray frame(const QByteArray &body, qint32 msgId = 0);
    // A teacher stroke cut into `fragments` of one message: over UDP in `udpOrder` (indices into
    // fragments; repeat an index to duplicate, leave one out to lose it), then, when `tcpCopy`,
    // all packets again in one TCP "message" body.
    void sendTeacherMessage(qint64 beginId, const QStringList &fragments, const QList<int> &udpOrder, bool tcpCopy);
    void sendUdpToClient(const QByteArray &datagram);
    static QByteArray udpDatagram(const QByteArray &token, quint8 type, qint32 number, const QByteArray &json);
    void sendClassBegin();
    void sendNotify(qint64 code, const QString &role = QString(), const QString &message = QString());
    void sendClassOver();

    // Faults.
    void sendLength(qint32 length);    // a header announcing that length, and a few bytes
    void sendNonUtf8Body();
    void sendNonObjectBody();
    void setSilent(bool silent) { m_silent = silent; } // answers nothing at all
    // Answers nothing on the current connection, which stays open; a new connection is answered
    // again (a stalled server or a half-open link, as the client sees it).
    void silenceCurrentConnection() { m_silentClient = m_client; }
    void dropConnection();
    // Stops accepting: new connections are closed at once.
    void setRefuseConnections(bool refuse) { m_refuse = refuse; }

    // The teacher's part that autoLesson plays (the built-in lesson until another is set). Its
    // settings at entry (the teacher present or not, the people online, the mode) become the
    // options of the same names.
    void setLessonScript(const devservice::LessonScript &script);
    const devservice::LessonScript &lessonScript() const { return m_script; }
    // Plays one event of a script now (in the current connection's lesson).
    void playTeacherEvent(const devservice::LessonEvent &event);

    // The teacher as the lesson's script has them now: in the lesson or not, camera and microphone
    // on or off. The lesson's audio/video follows it (teacherChanged).
    struct TeacherState
    {
        bool present = true;
        bool camera = true;
        bool microphone = true;
        bool operator==(const TeacherState &) const = default;
    };
    TeacherState teacherState(const QString &tutorRecordId) const;

    // A line element for a stroke of the teacher, as text.
    static QString lineElement(int canvasId, const QList<QPointF> &points, const QString &color = QStringLiteral("#FF0000"));

signals:
    void frameReceived(const WhiteboardServer::Frame &frame);
    void datagramReceived(const WhiteboardServer::Datagram &datagram);
    void clientConnected();
    void clientDisconnected();
    // The script changed teacherState() of that lesson.
    void teacherChanged(const QString &tutorRecordId);

private:
    void onNewConnection();
    void onClientData();
    void onDatagrams();
    void handle(const Frame &frame);
    void runLessonStep();
    void playEvent(const devservice::LessonEvent &event);
    void scheduleLessonStep();
    void writeBytes(const QByteArray &bytes);

    struct Lesson
    {
        QJsonArray board;        // history items of the elements, in the order drawn
        qsizetype step = 0;      // the next script event
        double position = 0;     // script seconds reached when the clock last stopped or stepped
        double classBegin = -1;  // script seconds at "class_begin"; -1 before it
        bool over = false;       // "class_over" was sent: a pupil who comes again starts afresh
        int canvasId = 1;        // the canvas last drawn on, where a pupil's picture goes
        // Who came and went since the pupil first entered; unset: as the options say.
        std::optional<bool> teacherIn;
        bool teacherCamera = true;
        bool teacherMicrophone = true;
        std::optional<QList<devservice::LessonPerson>> others;
        std::optional<QString> model;
        // The service went down with the pupil in the lesson at this wall time (ms); -1: it did not.
        qint64 downSinceMs = -1;
        // The wall time the service was down during the lesson, which the pupil's clock counts
        // (the script waits for the pupil).
        qint64 downtimeMs = 0;
    };
    Lesson &lesson(); // the current connection's lesson, made on first use
    void markGoingDown();
    Lesson freshLesson() const;
    void startLessonClock();
    void stopLessonClock();
    void recordElement(const QString &element);
    void onPupilMessage(const Frame &frame);
    void scheduleSave();
    void dropClient();

    QHash<QString, Lesson> m_lessons;
    QString m_lessonId;
    bool m_clockRunning = false;
    QElapsedTimer m_clock; // since the current lesson's position was last set, while running
    QString m_stateFile;
    QTimer m_saveTimer;
    quint16 m_lastTcpPort = 0;
    quint16 m_lastUdpPort = 0;
    QHostAddress m_address = QHostAddress(QHostAddress::LocalHost);

    Options m_options;
    QTcpServer *m_server = nullptr;
    QUdpSocket *m_udp = nullptr;
    QPointer<QTcpSocket> m_client;
    QByteArray m_inbuf;
    QList<Frame> m_frames;
    QList<Datagram> m_datagrams;
    QStringList m_timeline;
    QHostAddress m_clientUdpAddress;
    quint16 m_clientUdpPort = 0;
    WriteMode m_writeMode = WriteMode::Whole;
    bool m_silent = false;
    QPointer<QTcpSocket> m_silentClient;
    bool silent() const { return m_silent || (m_client && m_client == m_silentClient); }
    bool m_refuse = false;
    qint32 m_nextMsgId = 1;
    qint64 m_nextPacketId = 5000;
    devservice::LessonScript m_script = devservice::LessonScript::defaultLesson();
    QTimer m_lessonTimer;
    QByteArray m_trickle; // bytes still to write one at a time
    QTimer m_trickleTimer;
};
