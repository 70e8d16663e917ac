// The media engine against a real Janus: a pupil with the test pattern and a teacher with the
// teacher's test sources, two engines in this process, in the room of one lesson. Needs Janus
// and a namespace of its own (ZDR_TEST_JANUS_URL names the WebSocket of a Janus that creates
// rooms on request); skipped otherwise.

#include "platform/RtcEngine.h"
#include "platform/media/JanusClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using platform::RtcEngine;
using platform::RtcMediaOptions;

namespace {
constexpr quint64 kPupil = 10001;
constexpr quint64 kTeacher = 7;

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
    QUrl url;

    // Janus without an admin key: rooms are made by whoever asks.
    bool makeRoom(const QString &room)
    {
        platform::media::JanusClient janus;
        bool done = false, ok = false;
        connect(&janus, &platform::media::JanusClient::opened, this, [&] {
            janus.createSession([&](bool s, const QString &) {
                if (!s) {
                    done = true;
                    return;
                }
                janus.attach(u"janus.plugin.videoroom"_s, [&](qint64 h, const QString &) {
                    janus.message(h, {{u"request"_s, u"create"_s}, {u"room"_s, room}, {u"publishers"_s, 4}}, {},
                                  [&](const QJsonObject &m) {
                                      ok = platform::media::JanusClient::errorOf(m).isEmpty();
                                      done = true;
                                  });
                });
            });
        });
        janus.open(url);
        return QTest::qWaitFor([&] { return done; }, 5000) && ok;
    }

private slots:
    void initTestCase()
    {
        url = QUrl(qEnvironmentVariable("ZDR_TEST_JANUS_URL"));
        if (url.isEmpty())
            QSKIP("no Janus (ZDR_TEST_JANUS_URL)");
    }

    void pupilAndTeacherSeeAndHearEachOther()
    {
        const QString room = u"room-%1"_s.arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(makeRoom(room));
        Events pupilEvents, teacherEvents;
        auto pupil = RtcEngine::create(QString(), &pupilEvents);
        auto teacher = RtcEngine::create(QString(), &teacherEvents);
        RtcMediaOptions o;
        o.serverUrl = url;
        o.sources = RtcMediaOptions::Sources::TestPattern;
        pupil->setMediaOptions(o);
        o.sources = RtcMediaOptions::Sources::TestTeacher;
        teacher->setMediaOptions(o);
        Surface teacherTile, pupilTile;
        platform::RtcVideoCanvas c{&teacherTile, 2, kTeacher};
        pupil->setupRemoteVideo(&c);
        platform::RtcVideoCanvas p{&pupilTile, 2, kPupil};
        teacher->setupRemoteVideo(&p);

        QVERIFY(teacher->joinChannel({}, room, {}, kTeacher, {}) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(teacherEvents.log.contains(u"joined"_s), 10000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(pupil->joinChannel({}, room, {}, kPupil, {}) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(pupilEvents.log.contains(u"first:7"_s), 8000);
        qInfo() << "first teacher picture after" << clock.elapsed() << "ms";
        QTRY_VERIFY_WITH_TIMEOUT(teacherEvents.log.contains(u"first:10001"_s), 8000);
        QVERIFY(pupilEvents.log.contains(u"video:7:0"_s));

        // The picture: SMPTE bars below the time code; 20 and more frames a second.
        QTest::qWait(300);
        const int before = teacherTile.count;
        QTest::qWait(2000);
        QVERIFY2(teacherTile.count - before >= 40, qPrintable(QString::number(teacherTile.count - before)));
        const QImage img = teacherTile.last.convertToFormat(QImage::Format_RGB32);
        if (const QString dir = qEnvironmentVariable("ZDR_SCREENSHOT_DIR"); !dir.isEmpty())
            img.save(dir + u"/teacher-picture.png"_s);
        QVERIFY(near(img.pixel(img.width() / 14, img.height() / 3), 255, 255, 255));
        QVERIFY(near(img.pixel(img.width() * 3 / 14, img.height() / 3), 255, 255, 0));
        QVERIFY(near(img.pixel(img.width() * 5 / 14, img.height() / 3), 0, 255, 255));
        QVERIFY(!teacherTile.latencies.isEmpty());
        std::sort(teacherTile.latencies.begin(), teacherTile.latencies.end());
        qInfo() << "median latency" << teacherTile.latencies.at(teacherTile.latencies.size() / 2) << "ms";

        // Sound: the teacher hears the pupil's steady tone.
        QTRY_VERIFY(teacher->remoteStats(kPupil).audioLevel > 0.1);

        // The pupil's switches stop what the teacher gets at once, and bring it back.
        pupil->muteLocalVideoStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(teacherEvents.log.contains(u"video:10001:1"_s), 1000);
        QTest::qWait(300);
        const quint64 frozen = teacher->remoteStats(kPupil).videoFrames;
        QTest::qWait(700);
        QCOMPARE(teacher->remoteStats(kPupil).videoFrames, frozen);
        pupil->muteLocalVideoStream(false);
        QTRY_VERIFY_WITH_TIMEOUT(teacher->remoteStats(kPupil).videoFrames > frozen + 5, 2000);

        pupil->muteLocalAudioStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(teacherEvents.log.contains(u"audio:10001:1"_s), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(teacher->remoteStats(kPupil).audioLevel, 0.0, 1000);
        pupil->muteLocalAudioStream(false);
        QTRY_VERIFY_WITH_TIMEOUT(teacher->remoteStats(kPupil).audioLevel > 0.1, 2000);

        // No candidate of either side off loopback.
        for (RtcEngine *e : {pupil.get(), teacher.get()}) {
            const auto stats = e->engineStats();
            QVERIFY(!stats.localCandidates.isEmpty());
            QVERIFY(!stats.remoteCandidates.isEmpty());
            for (const QString &cand : stats.localCandidates + stats.remoteCandidates)
                QVERIFY2(cand.contains(u" 127."_s), qPrintable(cand));
        }

        // The teacher leaves: the pupil sees it within a second.
        teacher->leaveChannel();
        QTRY_VERIFY_WITH_TIMEOUT(pupilEvents.log.contains(u"off:7:0"_s), 1000);
        pupil->leaveChannel();
    }
};

QTEST_GUILESS_MAIN(TestMediaEngine)
#include "tst_mediaengine.moc"
