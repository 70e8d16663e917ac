// The lesson's audio and video through the real lesson window: the development service with its
// Janus and its scripted teacher (the same engine, with the teacher's test sources), the pupil's
// engine with the test sources (ZDR_AV_TEST_SOURCES=1), all in a private network namespace
// (scripts/av-netns, as root); elsewhere the test skips and says why.

#include "LessonTestSupport.h"
#include "support/AvTestService.h"

#include "classroom/ZDRTutorViewController.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRVideoView.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "devservice/AvServer.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/JanusServer.h"
#include "devservice/LessonScript.h"
#include "devservice/TeacherMedia.h"
#include "devservice/WhiteboardServer.h"
#include "platform/RtcEngine.h"
#include "classroom/ZDRWBConnectionInfoModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QDateTime>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
constexpr quint64 kTeacher = 7;
// A bound on what cannot happen, not a speed: each step takes well under a second on an idle
// machine and a few on a loaded one. How fast the pictures come is measured in bench/.
constexpr int kDeadlineMs = 30000;
const QString kCourse = u"42"_s;
const QString kRoom = u"90042"_s; // the tutor record id of the course

bool near(QRgb c, int r, int g, int b)
{
    return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40;
}

// The test pattern's colour bars, below the time code.
bool showsTestPattern(const QImage &picture)
{
    if (picture.isNull())
        return false;
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    const int y = img.height() / 3;
    return near(img.pixel(img.width() / 14, y), 255, 255, 255) && near(img.pixel(img.width() * 3 / 14, y), 255, 255, 0)
        && near(img.pixel(img.width() * 5 / 14, y), 0, 255, 255);
}
} // namespace

class TestLessonAv : public QObject
{
    Q_OBJECT
    std::unique_ptr<devservice::DevService> service;
    devservice::AvServer *av = nullptr;
    WhiteboardServer *wb = nullptr;
    platform::FakeReachability *reachability = nullptr;

    quint64 kPupil = 0; // the pupil's user id, as the lesson's connection record has it

    platform::RtcEngine *engine() const { return ZDRAgoraManager::defaultManager()->agoraRtcEngine(); }
    devservice::TeacherMedia *teacher() const { return av->teacher(); }
    void play(devservice::LessonEvent::Kind kind, bool on = true)
    {
        devservice::LessonEvent e;
        e.kind = kind;
        e.on = on;
        wb->playTeacherEvent(e);
    }
    bool pupilInRoom()
    {
        std::optional<QJsonArray> list;
        bool answered = false;
        av->listParticipants(kRoom, [&](std::optional<QJsonArray> l) {
            list = l;
            answered = true;
        });
        if (!QTest::qWaitFor([&] { return answered; }, kDeadlineMs) || !list)
            return false;
        for (const QJsonValue &p : *list) {
            if (p.toObject().value(u"id"_s).toVariant().toString() == QString::number(kPupil))
                return true;
        }
        return false;
    }
    static void saveShot(QWidget *window, const QString &name)
    {
        if (const QString dir = qEnvironmentVariable("ZDR_SCREENSHOT_DIR"); !dir.isEmpty())
            window->grab().save(QDir(dir).filePath(name));
    }

private slots:
    void initTestCase()
    {
        AvTestService started = startAvTestService(AvTestService::Endpoints::All);
        if (!started.skipReason.isEmpty())
            QSKIP(qPrintable(started.skipReason));
        QVERIFY2(started.av, qPrintable(started.failure));
        service = std::move(started.service);
        av = started.av;
        wb = devservice::classroomWhiteboardServer(*service);
        wb->options().autoLesson = false; // the test plays the teacher's events itself
        qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
        qputenv("ZDR_AV_TEST_SOURCES", "1");
        auto fake = std::make_unique<platform::FakeReachability>();
        reachability = fake.get();
        ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
        reachability->setStatus(2);
        platform::Screen::setAvailableSizeForTesting({1440, 877});
        platform::RtcEngine::setFactoryForTesting({}); // the real engine
        ZDRAgoraManager::resetForTesting();
    }

    void cleanupTestCase()
    {
        ZDRAgoraManager::resetForTesting(); // the engine stops before the service goes
        service.reset();
    }

    void pupilAndTeacherInTheLessonWindow()
    {
        RecordingPresenter shown;
        std::unique_ptr<QWidget> window(ZDRTutorViewController::openLessonWindow(kCourse, [&shown](ZDRTutorViewController *c) {
            c->setPresenterForTesting(shown.presenter());
        }));
        QPointer<ZDRTutorViewController> c = window->findChild<ZDRTutorViewController *>();
        QVERIFY(c);
        // "ready" goes to the whiteboard server once the engine has joined.
        QTRY_VERIFY_WITH_TIMEOUT(ZDRAgoraManager::defaultManager()->isJoinedAgora(), kDeadlineMs);
        QVERIFY(c->connInfoModel());
        kPupil = quint64(c->connInfoModel()->ownId);
        QElapsedTimer sinceReady;
        sinceReady.start();

        // The teacher's test pattern in the teacher's tile, the placeholder gone.
        auto *teacherTile = qobject_cast<ZDRTutorVideoView *>(c->remoteVideoView()->hostView());
        QVERIFY(teacherTile);
        QTRY_VERIFY_WITH_TIMEOUT(showsTestPattern(teacherTile->frame()) && c->remoteBgImageView()->isHidden(), kDeadlineMs);
        qInfo() << "teacher's picture" << sinceReady.elapsed() << "ms after ready";
        // The own preview replaces the pupil's placeholder.
        auto *ownTile = qobject_cast<ZDRTutorVideoView *>(c->localVideoView()->hostView());
        QTRY_VERIFY_WITH_TIMEOUT(showsTestPattern(ownTile->frame()) && c->localBgImageView()->isHidden(), kDeadlineMs);
        saveShot(window.get(), u"lesson-av.png"_s);

        // The pictures go on coming.
        const quint64 before = engine()->remoteStats(kTeacher).videoFrames;
        QTRY_VERIFY_WITH_TIMEOUT(engine()->remoteStats(kTeacher).videoFrames - before >= 40, kDeadlineMs);
        // The teacher's tone arrives (it sounds in even seconds).
        QTRY_VERIFY_WITH_TIMEOUT(engine()->remoteStats(kTeacher).audioLevel > 0.1, kDeadlineMs);

        // The teacher gets the pupil's picture and tone (the microphone is open since "ready_ack").
        QTRY_VERIFY_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).videoFrames >= 20, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).audioLevel > 0.1, kDeadlineMs);
        QVERIFY(showsTestPattern(teacher()->lastPicture(kRoom, kPupil)));

        // The pupil's camera switch stops what the teacher receives.
        QPushButton *camera = c->localVideoView()->menuButtonWithTag(ZDRVideoView::kMenuTagBase);
        QPushButton *microphone = c->localVideoView()->menuButtonWithTag(ZDRVideoView::kMenuTagBase + 1);
        QTest::mouseClick(camera, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).videoMuted, kDeadlineMs);
        QTest::qWait(1000);
        const quint64 frozen = teacher()->received(kRoom, kPupil).videoFrames;
        QTest::qWait(500);
        QCOMPARE(teacher()->received(kRoom, kPupil).videoFrames, frozen);
        QTest::mouseClick(camera, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).videoFrames > frozen + 10, kDeadlineMs);
        QVERIFY(!teacher()->received(kRoom, kPupil).videoMuted);

        // And so does the microphone switch.
        QTest::mouseClick(microphone, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).audioMuted, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).audioLevel, 0.0, kDeadlineMs);
        QTest::mouseClick(microphone, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).audioLevel > 0.1, kDeadlineMs);

        // From here on, through every gap below, the teacher's tile shows either its placeholder
        // or the teacher's live picture: never white, never a picture that has stopped.
        int bad = 0;
        QString firstBad;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!c->remoteBgImageView()->isHidden())
                return;
            const QImage picture = teacherTile->frame();
            const std::optional<quint32> code = platform::readTimeCode(picture);
            const quint32 now = quint32(quint64(QDateTime::currentMSecsSinceEpoch()) & 0xFFFFFFFFu);
            // A picture on its way may be a few hundred milliseconds old; a stopped one grows
            // older for as long as the gap lasts (seconds).
            if (!showsTestPattern(picture) || !code || qint32(now - *code) > 3000) {
                if (bad++ == 0)
                    firstBad = picture.isNull() ? u"no picture"_s : u"a picture %1 ms old"_s.arg(code ? qint32(now - *code) : -1);
            }
        });
        watch.start();

        // The teacher's camera off for a while, and on again.
        play(devservice::LessonEvent::Kind::Camera, false);
        QTRY_VERIFY_WITH_TIMEOUT(!c->remoteBgImageView()->isHidden(), 2000);
        QTest::qWait(3500);
        play(devservice::LessonEvent::Kind::Camera, true);
        QTRY_VERIFY_WITH_TIMEOUT(c->remoteBgImageView()->isHidden(), 5000);

        // The teacher leaves: the teacher's tile shows its placeholder; back, the picture again.
        play(devservice::LessonEvent::Kind::Leave);
        QTRY_VERIFY_WITH_TIMEOUT(!c->remoteBgImageView()->isHidden(), kDeadlineMs);
        play(devservice::LessonEvent::Kind::Ready);
        QTRY_VERIFY_WITH_TIMEOUT(c->remoteBgImageView()->isHidden(), kDeadlineMs);

        // Janus killed and started again: both come back, the pupil doing nothing.
        av->janus()->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!c->remoteBgImageView()->isHidden(), kDeadlineMs);
        QVERIFY(av->start());
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        QTRY_VERIFY_WITH_TIMEOUT(c->remoteBgImageView()->isHidden() && engine()->remoteStats(kTeacher).videoFrames > 10, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(teacher()->received(kRoom, kPupil).videoFrames > 10, kDeadlineMs);
        qInfo() << "both back" << sinceRestart.elapsed() << "ms after Janus was started again";
        watch.stop();
        QVERIFY2(bad == 0, qPrintable(u"%1 looks at the teacher's tile without the placeholder, the first: %2"_s.arg(bad).arg(firstBad)));

        // Every candidate of both sides, and every one Janus has, is on loopback.
        QStringList candidates = engine()->engineStats().localCandidates + engine()->engineStats().remoteCandidates;
        candidates += teacher()->engineStats(kRoom).localCandidates + teacher()->engineStats(kRoom).remoteCandidates;
        bool answered = false;
        av->iceCandidates([&](QStringList local, QStringList remote) {
            candidates += local + remote;
            answered = true;
        });
        QTRY_VERIFY(answered);
        QVERIFY(candidates.size() >= 4);
        for (const QString &line : std::as_const(candidates))
            QVERIFY2(line.contains(u" 127."_s), qPrintable(line));

        // Leaving the lesson leaves the room.
        QVERIFY(pupilInRoom());
        c->leaveAction();
        QTRY_VERIFY_WITH_TIMEOUT(!pupilInRoom(), kDeadlineMs);
    }
};

QTEST_MAIN(TestLessonAv)
#include "tst_lessonav.moc"
