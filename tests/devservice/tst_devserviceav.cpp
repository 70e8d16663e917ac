// The development service's audio/video server: its own Janus, the relay on the service's port, the
// lessons' rooms. Janus needs a pseudo interface holding 127.0.0.2 (it gathers no candidate on
// loopback): ctest runs this test through scripts/av-netns, which makes a private network namespace
// with one as root; elsewhere the test skips and says why.

#include "devservice/AvServer.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/JanusClient.h"
#include "devservice/JanusRelay.h"
#include "devservice/JanusServer.h"
#include "devservice/LessonScript.h"
#include "devservice/TeacherMedia.h"
#include "devservice/TurnServer.h"
#include "devservice/WhiteboardServer.h"
#include "platform/RtcEngine.h"

#include "WireClient.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <csignal>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using devservice::AvServer;
using devservice::JanusClient;
using devservice::JanusServer;
using devservice::LessonEvent;
using devservice::TeacherMedia;
using devservice::TurnServer;

namespace {

constexpr int kWaitMs = 30000;

// A VideoRoom publisher's offer as a browser would write it, audio only: enough for Janus to set
// up its side of ICE and answer with its candidates.
QString audioOffer()
{
    QString fingerprint;
    for (int i = 0; i < 32; ++i)
        fingerprint += (i ? u":"_s : QString()) + u"%1"_s.arg(i * 7 % 256, 2, 16, QLatin1Char('0')).toUpper();
    return u"v=0\r\n"
           "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
           "s=-\r\n"
           "t=0 0\r\n"
           "a=group:BUNDLE 0\r\n"
           "a=msid-semantic: WMS zdr\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "a=rtcp:9 IN IP4 0.0.0.0\r\n"
           "a=ice-ufrag:zdrt\r\n"
           "a=ice-pwd:zdrtestpasswordzdrtest01\r\n"
           "a=ice-options:trickle\r\n"
           "a=fingerprint:sha-256 "_s
           + fingerprint
           + u"\r\n"
             "a=setup:actpass\r\n"
             "a=mid:0\r\n"
             "a=sendonly\r\n"
             "a=msid:zdr a0\r\n"
             "a=rtcp-mux\r\n"
             "a=rtpmap:111 opus/48000/2\r\n"
             "a=ssrc:11111111 cname:zdr\r\n"_s;
}

// The descriptions of the streams of a publisher (an entry of a VideoRoom "publishers" list), by
// stream type.
QHash<QString, QString> streamDescriptions(const QJsonObject &publisher)
{
    QHash<QString, QString> out;
    for (const QJsonValue &stream : publisher.value("streams"_L1).toArray()) {
        const QJsonObject st = stream.toObject();
        if (!st.value("disabled"_L1).toBool())
            out.insert(st.value("type"_L1).toString(), st.value("description"_L1).toString());
    }
    return out;
}

// The connection address of every candidate line.
QStringList candidateAddresses(const QStringList &lines)
{
    QStringList out;
    static const QRegularExpression re(u"^(?:a=)?(?:candidate:)?\\S+ \\d+ \\S+ \\d+ (\\S+) \\d+ typ"_s);
    for (const QString &line : lines) {
        const auto m = re.match(line);
        out.append(m.hasMatch() ? m.captured(1) : u"unparsed: "_s + line);
    }
    return out;
}

} // namespace

// How Janus went before it comes back.
enum class Ending { KilledAndStarted, Crashed, ServiceRestarted };
Q_DECLARE_METATYPE(Ending)

class TestDevServiceAv : public QObject
{
    Q_OBJECT

    std::unique_ptr<devservice::DevService> m_service;
    AvServer *m_av = nullptr;

    // Waits for an asynchronous answer: `call` is given the function to answer through.
    template <typename T>
    static std::optional<T> await(const std::function<void(std::function<void(T)>)> &call, int ms = kWaitMs)
    {
        auto result = std::make_shared<std::optional<T>>();
        call([result](T value) { *result = std::move(value); });
        QElapsedTimer timer;
        timer.start();
        while (!*result && timer.elapsed() < ms)
            QTest::qWait(10);
        return *result;
    }

    std::optional<QJsonObject> answer(JanusClient &client, const QJsonObject &message)
    {
        return await<QJsonObject>([&](auto done) { client.send(message, done); });
    }
    std::optional<QJsonObject> pluginAnswer(JanusClient &client, qint64 handle, const QJsonObject &body,
                                            const QJsonObject &jsep = {})
    {
        return await<QJsonObject>([&](auto done) { client.message(handle, body, done, jsep); });
    }
    std::optional<QJsonArray> participants(const QString &room)
    {
        return await<std::optional<QJsonArray>>([&](auto done) { m_av->listParticipants(room, done); })
            .value_or(std::nullopt);
    }
    QStringList participantIds(const QString &room)
    {
        QStringList ids;
        for (const QJsonValue &p : participants(room).value_or(QJsonArray()))
            ids.append(p.toObject().value("id"_L1).toString());
        return ids;
    }

    // A client through the service's relay with a session and a VideoRoom handle.
    struct Client
    {
        std::unique_ptr<JanusClient> janus = std::make_unique<JanusClient>();
        qint64 handle = 0;
    };
    std::unique_ptr<Client> connectClient()
    {
        auto c = std::make_unique<Client>();
        QSignalSpy opened(c->janus.get(), &JanusClient::opened);
        c->janus->open(m_av->clientUrl());
        if (!opened.wait(kWaitMs))
            return nullptr;
        const std::optional<bool> session = await<bool>([&](auto done) { c->janus->createSession(done); });
        if (!session.value_or(false))
            return nullptr;
        c->handle = await<qint64>([&](auto done) { c->janus->attach(u"janus.plugin.videoroom"_s, done); }).value_or(0);
        if (c->handle == 0)
            return nullptr;
        return c;
    }

    // Asks the service for a lesson's connect information, as the client does on entering it.
    void openLesson(const QString &preorder)
    {
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(
            m_service->baseUrl().resolved(QUrl(u"/wb/tutor/%1/connect_info/"_s.arg(preorder))))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kWaitMs));
    }

    void waitForRoom(const QString &room)
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_av->isRoomReady(room), kWaitMs);
    }

private slots:
    void initTestCase()
    {
        const QString reason = JanusServer::unavailableReason();
        if (!reason.isEmpty()) {
            const QByteArray netns = qgetenv("ZDR_AV_NETNS_UNAVAILABLE");
            QSKIP(qPrintable(u"Janus cannot run here: "_s + reason
                             + (netns.isEmpty() ? QString() : u"; scripts/av-netns: "_s + QString::fromUtf8(netns))));
        }
    }

    void init()
    {
        m_service = std::make_unique<devservice::DevService>();
        devservice::registerAllEndpoints(*m_service);
        devservice::registerAvEndpoints(*m_service);
        m_av = devservice::avServer(*m_service);
        QVERIFY(m_av);
        // Where the engines pin their candidates: the host of the service's address.
        QVERIFY(m_service->listen(0, QHostAddress(QString::fromLatin1(JanusServer::kIceAddress))));
        QVERIFY2(m_av->unavailableReason().isEmpty(), qPrintable(m_av->unavailableReason()));
        QSignalSpy ready(m_av, &AvServer::ready);
        QVERIFY(m_av->isReady() || ready.wait(JanusServer::kReadyTimeoutMs));
    }

    void cleanup()
    {
        m_service.reset();
        m_av = nullptr;
    }

    // Janus loads the VideoRoom and the WebSocket transport and nothing else, and goes when told.
    void janusRunsWithItsTwoLibrariesAndStops()
    {
        auto client = connectClient();
        QVERIFY(client);
        const auto info = answer(*client->janus, {{"janus"_L1, "info"_L1}});
        QVERIFY(info);
        QCOMPARE(info->value("plugins"_L1).toObject().keys(), QStringList{u"janus.plugin.videoroom"_s});
        QCOMPARE(info->value("transports"_L1).toObject().keys(), QStringList{u"janus.transport.websockets"_s});

        const qint64 pid = m_av->janus()->processId();
        QVERIFY(pid > 0);
        const QString config = m_av->janus()->configDirectory();
        QVERIFY(QFileInfo::exists(config + u"/janus.jcfg"_s));
        QSignalSpy closed(client->janus.get(), &JanusClient::closed);
        m_av->stop();
        QCOMPARE(m_av->janus()->state(), JanusServer::State::Stopped);
        QCOMPARE(::kill(pid_t(pid), 0), -1); // the process is gone, not only asked to go
        QVERIFY(closed.count() == 1 || closed.wait(kWaitMs)); // and the relayed client with it
        m_service.reset();
        QVERIFY(!QFileInfo::exists(config)); // the generated configuration goes with the service
    }

    // A lesson's room exists once the lesson is asked for, and no client can make a room itself.
    void lessonsGetRoomsClientsCannotMakeThem()
    {
        QVERIFY(!participants(u"90042"_s)); // no room before the lesson is asked for
        openLesson(u"42"_s);
        waitForRoom(u"90042"_s);
        // The room is there, with nobody in it but the scripted teacher, who may be in already.
        QVERIFY(participants(u"90042"_s));
        const QString teacherId = QString::number(m_av->teacher()->teacherUid());
        for (const QString &id : participantIds(u"90042"_s))
            QCOMPARE(id, teacherId);
        openLesson(u"refuse-3"_s);
        QCOMPARE(m_av->rooms(), QStringList{u"90042"_s});

        auto client = connectClient();
        QVERIFY(client);
        const auto create = pluginAnswer(*client->janus, client->handle, {{"request"_L1, "create"_L1}, {"room"_L1, "mine"_L1}});
        QVERIFY(create);
        QVERIFY2(JanusClient::errorCode(*create) != 0, "Janus let a client make a room");
        QVERIFY(!participants(u"mine"_s));
        const auto destroy = pluginAnswer(*client->janus, client->handle, {{"request"_L1, "destroy"_L1}, {"room"_L1, "90042"_L1}});
        QVERIFY(destroy);
        QVERIFY2(JanusClient::errorCode(*destroy) != 0, "Janus let a client destroy a lesson's room");
        QVERIFY(participants(u"90042"_s));
    }

    // Through the relay a client makes a session, attaches, joins; when its socket closes its
    // session ends, so it is gone from the room and may join again with the same id.
    void relayJoinsAndAClosedClientLeaves()
    {
        // The scripted teacher stays out of this lesson: its engine would be a second participant
        // and a second relayed connection.
        devservice::classroomWhiteboardServer(*m_service)->options().teacherPresent = false;
        openLesson(u"42"_s);
        waitForRoom(u"90042"_s);
        const QJsonObject join{{"request"_L1, "join"_L1}, {"ptype"_L1, "publisher"_L1},
                               {"room"_L1, "90042"_L1}, {"id"_L1, "1001"_L1}, {"display"_L1, "pupil"_L1}};
        for (int round = 0; round < 2; ++round) {
            auto client = connectClient();
            QVERIFY(client);
            const auto joined = pluginAnswer(*client->janus, client->handle, join);
            QVERIFY(joined);
            const QJsonObject data = JanusClient::pluginData(*joined);
            QCOMPARE(data.value("videoroom"_L1).toString(), u"joined"_s);
            QCOMPARE(data.value("room"_L1).toString(), u"90042"_s);
            QCOMPARE(participantIds(u"90042"_s), QStringList{u"1001"_s});
            QCOMPARE(m_av->relay()->connectionCount(), 1);

            client->janus->close(); // as a client that goes (or crashes) without leaving
            QTRY_VERIFY_WITH_TIMEOUT(participantIds(u"90042"_s).isEmpty(), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(m_av->relay()->connectionCount(), 0, kWaitMs);
        }
        // Another WebSocket path is no relay.
        JanusClient stray;
        QSignalSpy strayClosed(&stray, &JanusClient::closed);
        QUrl url = m_av->clientUrl();
        url.setPath(u"/janus/x"_s);
        stray.open(url);
        QVERIFY(strayClosed.wait(kWaitMs));
    }

    // Janus's candidates carry 127.x only, in its answer and in what its admin API says.
    void candidatesStayOnLoopback()
    {
        openLesson(u"42"_s);
        waitForRoom(u"90042"_s);
        auto client = connectClient();
        QVERIFY(client);
        QVERIFY(pluginAnswer(*client->janus, client->handle,
                             {{"request"_L1, "join"_L1}, {"ptype"_L1, "publisher"_L1}, {"room"_L1, "90042"_L1}, {"id"_L1, "1002"_L1}}));
        const auto published = pluginAnswer(*client->janus, client->handle, {{"request"_L1, "publish"_L1}},
                                            {{"type"_L1, "offer"_L1}, {"sdp"_L1, audioOffer()}});
        QVERIFY(published);
        const QString sdp = published->value("jsep"_L1).toObject().value("sdp"_L1).toString();
        QVERIFY2(!sdp.isEmpty(), QJsonDocument(*published).toJson().constData());
        QStringList lines;
        for (const QString &line : sdp.split(u"\r\n"_s)) {
            if (line.startsWith(u"a=candidate:"_s))
                lines.append(line.mid(2));
        }
        QVERIFY(!lines.isEmpty());
        for (const QString &address : candidateAddresses(lines))
            QVERIFY2(address.startsWith(u"127."_s), qPrintable(address));

        using Candidates = std::pair<QStringList, QStringList>;
        const auto admin = await<Candidates>([&](auto done) {
            m_av->iceCandidates([done](QStringList local, QStringList remote) { done({local, remote}); });
        });
        QVERIFY(admin);
        QVERIFY(!admin->first.isEmpty());
        for (const QString &address : candidateAddresses(admin->first + admin->second))
            QVERIFY2(address.startsWith(u"127."_s), qPrintable(address));
    }

    // The scripted teacher comes into the lesson's room and publishes its test pattern and tone;
    // the script's events switch what it publishes and take it out and back, as another
    // participant of the room sees it; the teacher receives a pupil's picture and sound; every
    // candidate of Janus and of the teacher is on loopback.
    void teacherPublishesAsTheScriptSays()
    {
#ifndef ZDR_HAVE_MEDIA
        QSKIP("this build has no media engine (ZDR_MEDIA off): the teacher carries no audio or video");
#else
        WhiteboardServer *wb = devservice::classroomWhiteboardServer(*m_service);
        wb->setLessonScript(devservice::LessonScript{}); // the test plays the events itself
        TeacherMedia *teacher = m_av->teacher();
        const QString teacherId = QString::number(teacher->teacherUid());
        openLesson(u"42"_s);
        waitForRoom(u"90042"_s);
        QTRY_VERIFY_WITH_TIMEOUT(teacher->isJoined(u"90042"_s), kWaitMs);

        // Another participant of the room: what the room tells about the teacher's streams.
        auto watcher = connectClient();
        QVERIFY(watcher);
        // The room's publishers as its events tell them: each "publishers" names the ones new or
        // changed, "leaving" and "unpublished" the ones gone.
        QHash<QString, QJsonObject> room;
        auto follow = [&room](const QJsonObject &data) {
            for (const QJsonValue &p : data.value("publishers"_L1).toArray())
                room.insert(p.toObject().value("id"_L1).toString(), p.toObject());
            for (const char *gone : {"leaving", "unpublished"})
                room.remove(data.value(QLatin1StringView(gone)).toString());
        };
        QObject::connect(watcher->janus.get(), &JanusClient::eventReceived, this,
                         [follow](const QJsonObject &event) { follow(JanusClient::pluginData(event)); });
        const auto joined = pluginAnswer(*watcher->janus, watcher->handle,
                                         {{"request"_L1, "join"_L1}, {"ptype"_L1, "publisher"_L1}, {"room"_L1, "90042"_L1}, {"id"_L1, "1001"_L1}});
        QVERIFY(joined);
        follow(JanusClient::pluginData(*joined));
        auto teacherStreams = [&room, teacherId] { return streamDescriptions(room.value(teacherId)); };
        using Streams = QHash<QString, QString>;
        QTRY_COMPARE_WITH_TIMEOUT(teacherStreams(),
                                  (Streams{{u"audio"_s, u"audio:on"_s}, {u"video"_s, u"video:on"_s}}), kWaitMs);

        // The script's events, played in the lesson the pupil is in on the whiteboard.
        WireClient pupil;
        QVERIFY(pupil.enter(wb->host(), wb->tcpPort(), u"90042"_s));
        auto play = [wb](LessonEvent::Kind kind, bool on = true) {
            LessonEvent e;
            e.kind = kind;
            e.on = on;
            wb->playTeacherEvent(e);
        };
        play(LessonEvent::Kind::Camera, false);
        QTRY_COMPARE_WITH_TIMEOUT(teacherStreams().value(u"video"_s), u"video:off"_s, kWaitMs);
        play(LessonEvent::Kind::Microphone, false);
        QTRY_COMPARE_WITH_TIMEOUT(teacherStreams().value(u"audio"_s), u"audio:off"_s, kWaitMs);
        play(LessonEvent::Kind::Leave);
        QTRY_VERIFY_WITH_TIMEOUT(!participantIds(u"90042"_s).contains(teacherId), kWaitMs);
        QVERIFY(teacherStreams().isEmpty());
        play(LessonEvent::Kind::Camera, true);
        play(LessonEvent::Kind::Ready);
        // Back with the camera on and the microphone still off.
        QTRY_COMPARE_WITH_TIMEOUT(teacherStreams(),
                                  (Streams{{u"audio"_s, u"audio:off"_s}, {u"video"_s, u"video:on"_s}}), kWaitMs);

        // A pupil's engine with the test sources: the teacher receives its picture and its tone.
        struct Quiet : platform::RtcEngineDelegate {} quiet;
        std::unique_ptr<platform::RtcEngine> engine = platform::RtcEngine::create(u"test"_s, &quiet);
        platform::RtcMediaOptions options;
        options.serverUrl = m_av->clientUrl();
        options.sources = platform::RtcMediaOptions::Sources::TestPattern;
        engine->setMediaOptions(options);
        engine->enableVideo();
        engine->joinChannel(QString(), u"90042"_s, QString(), 42, {});
        QTRY_VERIFY_WITH_TIMEOUT(teacher->received(u"90042"_s, 42).videoFrames >= 20, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(teacher->received(u"90042"_s, 42).audioSamples >= 4800, kWaitMs);
        QVERIFY(!teacher->lastPicture(u"90042"_s, 42).isNull());

        const platform::RtcEngineStats stats = teacher->engineStats(u"90042"_s);
        QVERIFY(!stats.localCandidates.isEmpty());
        for (const QString &address : candidateAddresses(stats.localCandidates + stats.remoteCandidates))
            QVERIFY2(address.startsWith(u"127."_s), qPrintable(address));
        using Candidates = std::pair<QStringList, QStringList>;
        const auto admin = await<Candidates>([&](auto done) {
            m_av->iceCandidates([done](QStringList local, QStringList remote) { done({local, remote}); });
        });
        QVERIFY(admin);
        QVERIFY(!admin->second.isEmpty()); // the engines' candidates, as Janus got them
        for (const QString &address : candidateAddresses(admin->first + admin->second))
            QVERIFY2(address.startsWith(u"127."_s), qPrintable(address));
        engine->leaveChannel();
#endif
    }

    // Janus killed by the test and started again, Janus ending by itself (killed from outside, as a
    // crash would end it), or the whole service restarted: Janus comes back where it was, the
    // lessons' rooms are made again and clients join as before.
    void comesBackAfterARestart_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("Janus killed and started") << Ending::KilledAndStarted;
        QTest::newRow("Janus crashed") << Ending::Crashed;
        QTest::newRow("service restarted") << Ending::ServiceRestarted;
    }
    void comesBackAfterARestart()
    {
        QFETCH(Ending, ending);
        openLesson(u"42"_s);
        waitForRoom(u"90042"_s);
        const quint16 port = m_av->janus()->port();
        auto before = connectClient();
        QVERIFY(before);
        QSignalSpy beforeClosed(before->janus.get(), &JanusClient::closed);
        QSignalSpy down(m_av, &AvServer::down);
        QSignalSpy ready(m_av, &AvServer::ready);
        switch (ending) {
        case Ending::ServiceRestarted:
            QVERIFY(m_service->restart());
            break;
        case Ending::KilledAndStarted:
            m_av->janus()->kill();
            QCOMPARE(down.count(), 1); // kill() returns once Janus is gone
            QCOMPARE(m_av->pendingRestartDelayMs(), 0); // the test starts it, not the service
            QVERIFY(m_av->start());
            break;
        case Ending::Crashed:
            QCOMPARE(::kill(pid_t(m_av->janus()->processId()), SIGKILL), 0);
            QVERIFY(down.wait(kWaitMs));
            QCOMPARE(m_av->pendingRestartDelayMs(), AvServer::kFirstRestartDelayMs);
            break;
        }
        QCOMPARE(down.count(), 1);
        QVERIFY(beforeClosed.count() == 1 || beforeClosed.wait(kWaitMs));
        QVERIFY(ready.wait(JanusServer::kReadyTimeoutMs + AvServer::kFirstRestartDelayMs));
        QCOMPARE(m_av->janus()->port(), port);
        waitForRoom(u"90042"_s);
        auto after = connectClient();
        QVERIFY(after);
        const auto joined = pluginAnswer(*after->janus, after->handle,
                                         {{"request"_L1, "join"_L1}, {"ptype"_L1, "publisher"_L1}, {"room"_L1, "90042"_L1}, {"id"_L1, "1003"_L1}});
        QVERIFY(joined);
        QCOMPARE(JanusClient::pluginData(*joined).value("videoroom"_L1).toString(), u"joined"_s);
    }

    // The whole service made again from its state, on its port, as after a reboot: its teacher is
    // back in the lesson it was in, with no pupil asking for it first.
    void theTeacherComesBackWithTheWholeService()
    {
#ifndef ZDR_HAVE_MEDIA
        QSKIP("this build has no media engine (ZDR_MEDIA off): the teacher has no engine");
#else
        QTemporaryDir state;
        QVERIFY(state.isValid());
        auto make = [&](quint16 port) {
            m_av = nullptr;
            m_service = std::make_unique<devservice::DevService>();
            m_service->setStateDirectory(state.path());
            devservice::registerAllEndpoints(*m_service);
            devservice::registerAvEndpoints(*m_service);
            m_av = devservice::avServer(*m_service);
            return m_av && m_service->listen(port, QHostAddress(QString::fromLatin1(JanusServer::kIceAddress)));
        };
        m_service.reset(); // the one init() made keeps no state of this test's
        QVERIFY(make(0));
        openLesson(u"42"_s);
        const QString teacher = QString::number(m_av->teacher()->teacherUid());
        QTRY_VERIFY_WITH_TIMEOUT(participantIds(u"90042"_s).contains(teacher), JanusServer::kReadyTimeoutMs + kWaitMs);
        const quint16 port = m_service->port();
        m_service.reset();
        QVERIFY(make(port));
        QTRY_VERIFY_WITH_TIMEOUT(participantIds(u"90042"_s).contains(teacher), JanusServer::kReadyTimeoutMs + kWaitMs);
#endif
    }

    // The TURN server beside Janus answers on the service's address, with its configuration in a
    // folder that goes with it; one that dies is started again after a second, and the service's
    // stop stops it.
    void turnServerRunsAndComesBack()
    {
        if (const QString why = TurnServer::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        TurnServer *turn = m_av->turn();
        QSignalSpy ready(turn, &TurnServer::ready);
        QVERIFY(turn->isReady() || ready.wait(TurnServer::kReadyTimeoutMs));
        // A STUN binding request over UDP gets its success answer, naming the same transaction. Sent
        // again until then, as a STUN client does: on a loaded machine the port may refuse the first
        // one for a moment after the TCP port takes connections.
        const auto answersBinding = [] {
            QUdpSocket udp;
            if (!udp.bind(QHostAddress(QString::fromLatin1(JanusServer::kIceAddress)), 0))
                return false;
            const QByteArray request = QByteArray::fromHex("000100002112a442") + QByteArray("zdr-bind-123");
            QDeadlineTimer deadline(kWaitMs);
            while (!deadline.hasExpired()) {
                udp.writeDatagram(request, QHostAddress(QString::fromLatin1(JanusServer::kIceAddress)), TurnServer::kPort);
                if (!udp.waitForReadyRead(500)) {
                    QTest::qWait(100);
                    continue;
                }
                while (udp.hasPendingDatagrams()) {
                    const QByteArray reply = udp.receiveDatagram().data();
                    if (reply.size() >= 20 && reply.left(2) == QByteArray::fromHex("0101") && reply.mid(8, 12) == request.mid(8, 12))
                        return true;
                }
            }
            return false;
        };
        QVERIFY(answersBinding());
        const QString config = turn->configDirectory();
        QVERIFY(QFileInfo::exists(config + u"/turnserver.conf"_s));

        const qint64 pid = turn->processId();
        QSignalSpy crashed(turn, &TurnServer::crashed);
        ready.clear();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(crashed.wait(kWaitMs));
        QCOMPARE(turn->pendingRestartDelayMs(), TurnServer::kFirstRestartDelayMs);
        QVERIFY(ready.wait(TurnServer::kReadyTimeoutMs + TurnServer::kFirstRestartDelayMs));
        QVERIFY(turn->processId() != pid);
        QVERIFY(answersBinding());

        m_service->stop();
        QVERIFY(!turn->isRunning());
        QCOMPARE(turn->pendingRestartDelayMs(), 0);
        m_service.reset();
        QVERIFY(!QFileInfo::exists(config));
    }

    // A Janus that falls again soon after its restart waits longer each time, up to a bound; a
    // service told to stop starts nothing any more.
    void crashesInARowBackOff()
    {
        int previous = 0;
        for (int crash = 0; crash < 2; ++crash) {
            QSignalSpy down(m_av, &AvServer::down);
            QSignalSpy ready(m_av, &AvServer::ready);
            QCOMPARE(::kill(pid_t(m_av->janus()->processId()), SIGKILL), 0);
            QVERIFY(down.wait(kWaitMs));
            const int delay = m_av->pendingRestartDelayMs();
            QVERIFY2(delay > previous && delay <= AvServer::kMaxRestartDelayMs, qPrintable(QString::number(delay)));
            previous = delay;
            if (crash == 0)
                QVERIFY(ready.wait(JanusServer::kReadyTimeoutMs + delay));
        }
        m_av->stop();
        QCOMPARE(m_av->pendingRestartDelayMs(), 0);
        QTest::qWait(previous + 500);
        QCOMPARE(m_av->janus()->state(), JanusServer::State::Stopped);
    }
};

QTEST_GUILESS_MAIN(TestDevServiceAv)
#include "tst_devserviceav.moc"
