// The media engine through the pupil's own devices: a sound server of the test's own (a null sink
// as the speaker, a sine source as the microphone) and the development service's Janus, all in the
// private network namespace that ctest runs this test in (scripts/av-netns, as root). The pupil's
// engine uses no test source; the teacher's engine in this process uses the teacher's test
// sources. What arrives is checked by its level: the teacher's side hears the pupil's tone, the
// pupil's speaker plays the teacher's tone, and both come back after every road back.

#include "devservice/AvServer.h"
#include "devservice/DevService.h"
#include "devservice/JanusServer.h"
#include "devservice/TeacherMedia.h"
#include "platform/RtcEngine.h"
#include "support/PrivateSoundServer.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using platform::RtcEngine;
using platform::RtcMediaOptions;

namespace {
constexpr quint64 kPupil = 10001;
constexpr quint64 kTeacher = 7;
// A bound on what cannot happen, not a speed: each step takes well under a second on an idle
// machine and a few on a loaded one.
constexpr int kDeadlineMs = 30000;
constexpr int kMicrophoneHz = 660;
constexpr int kTeacherToneHz = 440; // the teacher's test tone, in even seconds

struct Surface : platform::RtcRenderSurface
{
    void renderFrame(const QImage &frame) override
    {
        if (!frame.isNull())
            ++count;
    }
    int count = 0;
};

struct Events : platform::RtcEngineDelegate
{
    void didJoinChannel(const QString &, quint64, int) override { log << u"joined"_s; }
    void didRejoinChannel(const QString &, quint64, int) override { log << u"rejoined"_s; }
    void didJoinedOfUid(quint64 uid, int) override { log << u"in:%1"_s.arg(uid); }
    void didOfflineOfUid(quint64 uid, unsigned reason) override { log << u"off:%1:%2"_s.arg(uid).arg(reason); }
    void localDeviceUnavailable(platform::RtcDevice device) override { log << u"missing:%1"_s.arg(int(device)); }
    QStringList log;
};
} // namespace

class TestMediaDevices : public QObject
{
    Q_OBJECT
    PrivateSoundServer sound;
    QTemporaryDir state;
    std::unique_ptr<devservice::DevService> service;
    devservice::AvServer *av = nullptr;
    QUrl url;
    QString room = u"931"_s;

    struct Side
    {
        Events events;
        Surface tile;
        std::unique_ptr<RtcEngine> engine;
    };

    void make(Side &side, RtcMediaOptions::Sources sources, quint64 other)
    {
        side.engine = RtcEngine::create(QString(), &side.events);
        RtcMediaOptions o;
        o.serverUrl = url;
        o.sources = sources;
        side.engine->setMediaOptions(o);
        platform::RtcVideoCanvas c{&side.tile, 2, other};
        side.engine->setupRemoteVideo(&c);
    }

    // The teacher's tone on the pupil's speaker: loud enough and at its own pitch.
    bool speakerPlaysTeacher()
    {
        return QTest::qWaitFor(
            [&] {
                return sound.speakerPeak(1200) > 0.05 && std::abs(sound.speakerFrequency(1200) - kTeacherToneHz) < 40;
            },
            kDeadlineMs);
    }

    // The service with its audio/video server, on `port` (0: a new one), with the state kept in
    // the test's folder; up once Janus is ready and every room it knows is made.
    bool startService(quint16 port)
    {
        service = std::make_unique<devservice::DevService>();
        service->setStateDirectory(state.path());
        devservice::registerAvEndpoints(*service);
        av = devservice::avServer(*service);
        if (!av || !av->unavailableReason().isEmpty())
            return false;
        if (!QTest::qWaitFor([&] { return av->roomsReady(); }, devservice::JanusServer::kReadyTimeoutMs))
            return false;
        return service->listen(port, QHostAddress(QString::fromLatin1(devservice::JanusServer::kIceAddress)));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("ZDR_AV_NETNS_UNAVAILABLE"))
            QSKIP(qPrintable(u"no audio/video server here: "_s + qEnvironmentVariable("ZDR_AV_NETNS_UNAVAILABLE")));
        if (const QString why = devservice::JanusServer::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (!sound.start(kMicrophoneHz))
            QSKIP(qPrintable(sound.why()));
        QVERIFY(state.isValid());
        QVERIFY(startService(0));
        url = av->clientUrl();
        sound.startRecording();
    }
    void cleanupTestCase() { service.reset(); }

    void pupilsDevicesBothWays()
    {
        av->openRoom(room);
        QTRY_VERIFY_WITH_TIMEOUT(av->isRoomReady(room), kDeadlineMs);
        Side pupil, teacher;
        make(pupil, RtcMediaOptions::Sources::Devices, kTeacher);
        make(teacher, RtcMediaOptions::Sources::TestTeacher, kPupil);
        teacher.engine->joinChannel({}, room, {}, kTeacher, {});
        pupil.engine->joinChannel({}, room, {}, kPupil, {});
        QTRY_VERIFY_WITH_TIMEOUT(pupil.tile.count > 0, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(sound.captureStreams() >= 1, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.05, kDeadlineMs);
        QVERIFY(speakerPlaysTeacher());

        // The microphone switched off and on again: the capture goes on where it was.
        pupil.engine->muteLocalAudioStream(true);
        QTRY_COMPARE_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel, 0.0, kDeadlineMs);
        pupil.engine->muteLocalAudioStream(false);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.05, kDeadlineMs);

        // The teacher leaves and comes back: the speaker plays the teacher again.
        teacher.engine->leaveChannel();
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"off:7:0"_s), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(sound.speakerPeak(1200), 0.0, kDeadlineMs);
        const int pictures = pupil.tile.count;
        teacher.engine->joinChannel({}, room, {}, kTeacher, {});
        QTRY_VERIFY_WITH_TIMEOUT(pupil.tile.count > pictures, kDeadlineMs);
        QVERIFY(speakerPlaysTeacher());
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.05, kDeadlineMs);

        // Janus killed and started again.
        av->janus()->kill();
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"off:7:1"_s), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(sound.speakerPeak(1200), 0.0, kDeadlineMs);
        QVERIFY(av->start());
        QVERIFY(speakerPlaysTeacher());
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.05, kDeadlineMs);

        // The whole service stopped and started again with its state, on its port: it makes the
        // lesson's room again by itself, and both sides come back.
        const quint16 port = service->port();
        pupil.events.log.clear();
        service.reset();
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"off:7:1"_s), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(sound.speakerPeak(1200), 0.0, kDeadlineMs);
        QTest::qWait(1500); // a few of the engines' tries meet nobody
        QVERIFY(startService(port));
        QVERIFY(av->isRoomReady(room));
        QVERIFY(speakerPlaysTeacher());
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.05, kDeadlineMs);
        QVERIFY(pupil.events.log.contains(u"rejoined"_s));
    }

    // The service's own teacher, as a pupil meets it in a lesson: heard again as soon as it is
    // seen again after Janus crashes and the service starts it by itself. The teacher's capture
    // runs on through the outage: its sound must not wait behind the picture for as long as the
    // capture had run before.
    void servicesTeacherHeardWithItsPictureAfterJanusCrashes()
    {
        const QString room = u"933"_s;
        av->openLesson(room);
        Side pupil;
        make(pupil, RtcMediaOptions::Sources::Devices, kTeacher);
        pupil.engine->joinChannel({}, room, {}, kPupil, {});
        QTRY_VERIFY_WITH_TIMEOUT(pupil.tile.count > 0, kDeadlineMs);
        QVERIFY(speakerPlaysTeacher());
        QTest::qWait(5000); // the capture's age, which the sound waited for

        QCOMPARE(::kill(pid_t(av->janus()->processId()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"off:7:1"_s), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(pupil.engine->remoteStats(kTeacher).audioSamples, quint64(0), kDeadlineMs);
        // Two seconds of pictures (at 15 a second) decoded: the sound has come with them.
        QTRY_VERIFY_WITH_TIMEOUT(pupil.engine->remoteStats(kTeacher).videoFrames >= 30, kDeadlineMs);
        QVERIFY(pupil.engine->remoteStats(kTeacher).audioSamples > 0);
        QVERIFY(speakerPlaysTeacher());
    }

    // The microphone goes (a headset taken off) and comes back: the pupil is told, the lesson's
    // audio goes on without it and takes it up again, the pupil doing nothing.
    void microphoneThatGoesAndComesBack()
    {
        const QString room = u"932"_s;
        av->openRoom(room);
        QTRY_VERIFY_WITH_TIMEOUT(av->isRoomReady(room), kDeadlineMs);
        Side pupil, teacher;
        make(pupil, RtcMediaOptions::Sources::Devices, kTeacher);
        make(teacher, RtcMediaOptions::Sources::TestTeacher, kPupil);
        teacher.engine->joinChannel({}, room, {}, kTeacher, {});
        pupil.engine->joinChannel({}, room, {}, kPupil, {});
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.05, kDeadlineMs);
        QVERIFY(!pupil.events.log.contains(u"missing:1"_s));

        QVERIFY(sound.pactl({u"unload-module"_s, u"module-remap-source"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"missing:1"_s), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(sound.captureStreams() == 0, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel, 0.0, kDeadlineMs);

        QVERIFY(sound.pactl({u"load-module"_s, u"module-remap-source"_s, u"master=zdr_tone.monitor"_s,
                             u"source_name=%1"_s.arg(QLatin1String(PrivateSoundServer::kMicrophone))}));
        sound.startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.05, kDeadlineMs);
        QVERIFY(speakerPlaysTeacher());
    }
};

QTEST_GUILESS_MAIN(TestMediaDevices)
#include "tst_mediadevices.moc"
