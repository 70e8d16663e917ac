// The media engine against the development service's Janus: a pupil with the test pattern and a
// teacher with the teacher's test sources, two engines in this process, in the room of one lesson.
// Janus needs the private network namespace that ctest runs this test in (scripts/av-netns, as
// root); elsewhere the test skips and says why.

#include "devservice/AvServer.h"
#include "devservice/DevService.h"
#include "devservice/JanusServer.h"
#include "platform/RtcEngine.h"
#include "support/AvTestService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using platform::RtcEngine;
using platform::RtcMediaOptions;

namespace {
constexpr quint64 kPupil = 10001;
constexpr quint64 kTeacher = 7;
// A bound on what cannot happen, not a speed: each step takes well under a second on an idle
// machine and a few on a loaded one. How fast the pictures come is measured in bench/.
constexpr int kDeadlineMs = 30000;

struct Surface : platform::RtcRenderSurface
{
    void renderFrame(const QImage &frame) override
    {
        if (frame.isNull())
            return;
        last = frame;
        ++count;
        if (auto code = platform::readTimeCode(frame)) {
            const quint32 now = quint32(quint64(QDateTime::currentMSecsSinceEpoch()) & 0xFFFFFFFFu);
            latencies << qint64(now - *code);
        }
    }
    QImage last;
    int count = 0;
    QList<qint64> latencies;
};

struct Events : platform::RtcEngineDelegate
{
    void didJoinChannel(const QString &, quint64, int) override { log << u"joined"_s; }
    void didRejoinChannel(const QString &, quint64, int) override { log << u"rejoined"_s; }
    void firstRemoteVideoDecoded(quint64 uid, QSize, int) override { log << u"first:%1"_s.arg(uid); }
    void didJoinedOfUid(quint64 uid, int) override { log << u"in:%1"_s.arg(uid); }
    void didOfflineOfUid(quint64 uid, unsigned reason) override { log << u"off:%1:%2"_s.arg(uid).arg(reason); }
    void didAudioMuted(bool muted, quint64 uid) override { log << u"audio:%1:%2"_s.arg(uid).arg(muted); }
    void didVideoMuted(bool muted, quint64 uid) override { log << u"video:%1:%2"_s.arg(uid).arg(muted); }
    void didVideoEnabled(bool on, quint64 uid) override { log << u"videoon:%1:%2"_s.arg(uid).arg(on); }
    QStringList log;
};

bool near(QRgb c, int r, int g, int b)
{
    return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40;
}
} // namespace

class TestMediaEngine : public QObject
{
    Q_OBJECT
    std::unique_ptr<devservice::DevService> service;
    devservice::AvServer *av = nullptr;
    QUrl url;
    int rooms = 0;

    struct Side
    {
        Events events;
        Surface tile; // the other side's picture
        std::unique_ptr<RtcEngine> engine;
    };

    // A new room, with the pupil and the teacher in it, each showing the other.
    bool enter(Side &pupil, Side &teacher, QString *roomOut = nullptr)
    {
        const QString room = u"9%1"_s.arg(++rooms);
        av->openRoom(room);
        if (!QTest::qWaitFor([&] { return av->isRoomReady(room); }, kDeadlineMs))
            return false;
        for (Side *s : {&pupil, &teacher}) {
            s->engine = RtcEngine::create(QString(), &s->events);
            RtcMediaOptions o;
            o.serverUrl = url;
            o.sources = s == &pupil ? RtcMediaOptions::Sources::TestPattern : RtcMediaOptions::Sources::TestTeacher;
            s->engine->setMediaOptions(o);
            platform::RtcVideoCanvas c{&s->tile, 2, s == &pupil ? kTeacher : kPupil};
            s->engine->setupRemoteVideo(&c);
        }
        teacher.engine->joinChannel({}, room, {}, kTeacher, {});
        pupil.engine->joinChannel({}, room, {}, kPupil, {});
        if (roomOut)
            *roomOut = room;
        return QTest::qWaitFor([&] { return pupil.tile.count > 0 && teacher.tile.count > 0; }, kDeadlineMs);
    }

private slots:
    void initTestCase()
    {
        AvTestService started = startAvTestService(AvTestService::Endpoints::AvOnly);
        if (!started.skipReason.isEmpty())
            QSKIP(qPrintable(started.skipReason));
        QVERIFY2(started.av, qPrintable(started.failure));
        service = std::move(started.service);
        av = started.av;
        url = QUrl(service->baseUrl().toString().replace(u"http://"_s, u"ws://"_s) + u"/janus"_s);
    }
    void cleanupTestCase() { service.reset(); }

    void pupilAndTeacherSeeAndHearEachOther()
    {
        Side pupil, teacher;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(enter(pupil, teacher));
        qInfo() << "both pictures after" << clock.elapsed() << "ms";
        QVERIFY(pupil.engine->engineStats().encodedVideoFrames > 0);
        QVERIFY(pupil.engine->engineStats().encodedAudioFrames > 0);
        QVERIFY(pupil.events.log.contains(u"first:7"_s));
        QVERIFY(pupil.events.log.contains(u"video:7:0"_s));

        // The picture: SMPTE bars below the time code, and the pictures go on coming.
        const int before = pupil.tile.count;
        QTRY_VERIFY_WITH_TIMEOUT(pupil.tile.count - before >= 40, kDeadlineMs);
        const QImage img = pupil.tile.last.convertToFormat(QImage::Format_RGB32);
        if (const QString dir = qEnvironmentVariable("ZDR_SCREENSHOT_DIR"); !dir.isEmpty())
            img.save(dir + u"/teacher-picture.png"_s);
        QVERIFY(near(img.pixel(img.width() / 14, img.height() / 3), 255, 255, 255));
        QVERIFY(near(img.pixel(img.width() * 3 / 14, img.height() / 3), 255, 255, 0));
        QVERIFY(near(img.pixel(img.width() * 5 / 14, img.height() / 3), 0, 255, 255));
        QVERIFY(!pupil.tile.latencies.isEmpty());
        std::sort(pupil.tile.latencies.begin(), pupil.tile.latencies.end());
        qInfo() << "median capture-to-display latency" << pupil.tile.latencies.at(pupil.tile.latencies.size() / 2) << "ms";

        // Sound both ways: the teacher's tone in even seconds, the pupil's all the time.
        QTRY_VERIFY(teacher.engine->remoteStats(kPupil).audioLevel > 0.1);
        QTRY_VERIFY_WITH_TIMEOUT(pupil.engine->remoteStats(kTeacher).audioLevel > 0.1, kDeadlineMs);

        // The pupil's switches stop what the teacher gets at once, and bring it back.
        pupil.engine->muteLocalVideoStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.events.log.contains(u"video:10001:1"_s), kDeadlineMs);
        QTest::qWait(300);
        const quint64 frozen = teacher.engine->remoteStats(kPupil).videoFrames;
        QTest::qWait(700);
        QCOMPARE(teacher.engine->remoteStats(kPupil).videoFrames, frozen);
        pupil.engine->muteLocalVideoStream(false);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).videoFrames > frozen + 5, kDeadlineMs);

        pupil.engine->muteLocalAudioStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.events.log.contains(u"audio:10001:1"_s), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel, 0.0, kDeadlineMs);
        pupil.engine->muteLocalAudioStream(false);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).audioLevel > 0.1, kDeadlineMs);

        // No candidate of either side, nor of Janus, off loopback.
        for (RtcEngine *e : {pupil.engine.get(), teacher.engine.get()}) {
            const auto stats = e->engineStats();
            QVERIFY(!stats.localCandidates.isEmpty());
            QVERIFY(!stats.remoteCandidates.isEmpty());
            for (const QString &cand : stats.localCandidates + stats.remoteCandidates)
                QVERIFY2(cand.contains(u" 127."_s), qPrintable(cand));
        }

        // The teacher leaves: the pupil sees it.
        teacher.engine->leaveChannel();
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"off:7:0"_s), kDeadlineMs);
        pupil.engine->leaveChannel();
    }

    // With no server to take them, the encoders get nothing: the preview alone needs none.
    void noEncoderRunsWithoutAServer()
    {
        Events events;
        Surface preview;
        std::unique_ptr<RtcEngine> engine = RtcEngine::create(QString(), &events);
        RtcMediaOptions o;
        o.serverUrl = QUrl(u"ws://%1:9/janus"_s.arg(QLatin1String(devservice::JanusServer::kIceAddress))); // nobody there
        o.sources = RtcMediaOptions::Sources::TestPattern;
        engine->setMediaOptions(o);
        platform::RtcVideoCanvas own{&preview, 2, kPupil};
        engine->setupLocalVideo(&own);
        engine->startPreview();
        engine->joinChannel({}, u"99"_s, {}, kPupil, {});
        QTRY_VERIFY_WITH_TIMEOUT(preview.count >= 30, 10000);
        QCOMPARE(engine->engineStats().encodedVideoFrames, quint64(0));
        QCOMPARE(engine->engineStats().encodedAudioFrames, quint64(0));
        engine->leaveChannel();
    }

    // Janus killed and started again: both sides come back by themselves.
    void bothComeBackAfterTheServerRestarts()
    {
        Side pupil, teacher;
        QVERIFY(enter(pupil, teacher));
        av->janus()->kill();
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"off:7:1"_s), kDeadlineMs);
        QVERIFY(av->start());
        const int before = pupil.tile.count;
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(pupil.events.log.contains(u"rejoined"_s), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(pupil.tile.count > before + 10, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.engine->remoteStats(kPupil).videoFrames > 10, kDeadlineMs);
        qInfo() << "pictures again" << clock.elapsed() << "ms after the restart";
        pupil.engine->leaveChannel();
        teacher.engine->leaveChannel();
    }
};

QTEST_GUILESS_MAIN(TestMediaEngine)
#include "tst_mediaengine.moc"
