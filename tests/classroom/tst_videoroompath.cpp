// The lesson controller on the alternative video path, which only a test selects: the room login
// that comes before "ready", playing and publishing on "ready_ack", the stream updates, the rule
// for the teacher's placeholder, the switches and the order of leaving. The development service
// and its whiteboard server play the service; the kit is the platform's fake room.

#include "LessonTestSupport.h"

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRTutorVideoView.h"
#include "classroom/video/ZDRVideoView.h"
#include "classroom/video/ZDRZEGOLiveManager.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "devservice/ClassroomEndpoints.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/WhiteboardServer.h"
#include "platform/Defaults.h"
#include "platform/LiveRoom.h"
#include "platform/Reachability.h"
#include "platform/RtcEngine.h"
#include "platform/Screen.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRLogManager.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using platform::LiveRoomApi;

namespace {
// Generous: the service and the whiteboard server share a busy machine with other tests.
constexpr int kWaitMs = 20000;
} // namespace

class TestVideoRoomPath : public QObject
{
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    platform::FakeReachability *reachability = nullptr;
    platform::FakeLiveRoomApi *room = nullptr;

    static QStringList calls() { return LiveRoomApi::callsForTesting(); }
    // How many "ready" packets the log shows as sent.
    static int readiesLogged()
    {
        ZDRLogManager::shareZDRLogManager().waitForWrites();
        QFile f(ZDRLogManager::shareZDRLogManager().fetchLogFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return int(QString::fromUtf8(f.readAll()).count(u"发送readyInfoDic:"_s));
    }

    // The whiteboard server, told to start no lesson by itself and with its records cleared.
    WhiteboardServer *quietServer() const
    {
        WhiteboardServer *server = devservice::classroomWhiteboardServer(*service);
        server->options().autoLesson = false;
        server->clearRecords();
        return server;
    }
    // A lesson window on the second audio/video path whose alerts go to `shown`.
    static std::unique_ptr<QWidget> openRoomLesson(RecordingPresenter &shown)
    {
        return std::unique_ptr<QWidget>(
            ZDRTutorViewController::openLessonWindow(u"9001"_s, [&shown](ZDRTutorViewController *c) {
                c->setPresenterForTesting(shown.presenter());
                c->setIsUseZegoForTesting(true);
            }));
    }

private slots:
    void initTestCase()
    {
        ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(42); });
        QVERIFY(startLessonService(service, reachability));
        // The first path's engine is a fake too, so that nothing of it reaches a device.
        platform::RtcEngine::setFactoryForTesting([](const QString &, platform::RtcEngineDelegate *d) {
            return std::make_unique<platform::FakeRtcEngine>(d);
        });
        ZDRAgoraManager::resetForTesting();
        LiveRoomApi::setFactoryForTesting([this](quint32, const QByteArray &) {
            auto r = std::make_unique<platform::FakeLiveRoomApi>();
            room = r.get();
            return r;
        });
        ZDRWBSocketManager::Timings t;
        t.connectDelayMs = 0;
        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->setTimingsForTesting(t);
    }

    void init()
    {
        ZDRZEGOLiveManager::resetForTesting();
        LiveRoomApi::resetForTesting();
        ZDRZEGOLiveManager::defaultManager();
        QVERIFY(room);
        LiveRoomApi::callsForTesting().clear();
    }

    void aLessonOnTheRoomPath()
    {
        WhiteboardServer *server = quietServer();
        RecordingPresenter shown;
        const std::unique_ptr<QWidget> window = openRoomLesson(shown);
        auto *c = window->findChild<ZDRTutorViewController *>();
        QVERIFY(c);

        // "join_ack" logs into the fixed room as role 2; "ready" waits for the login.
        QTRY_COMPARE_WITH_TIMEOUT(room->loggedInRoom, u"10086"_s, kWaitMs);
        QCOMPARE(room->loginRole, 2);
        QCOMPARE(ZDRZEGOLiveManager::defaultManager()->delegate(), static_cast<ZDRZEGOLiveManagerDelegate *>(c->avController()));
        QVERIFY(!server->actions().contains(u"ready"_s));
        const int readiesBefore = readiesLogged();
        room->completeLogin(0, {{u"7"_s, u"王老师"_s, u"t-stream"_s, {}}, {u"8"_s, u"x"_s, u"other"_s, {}}});
        QCOMPARE(readiesLogged(), readiesBefore + 1);
        QCOMPARE(c->streamID(), u"t-stream"_s);
        QTRY_VERIFY_WITH_TIMEOUT(server->actions().contains(u"ready"_s), kWaitMs);
        QVERIFY(!ZDRAgoraManager::defaultManager()->isJoinedAgora());

        // "ready_ack": the teacher's stream into the teacher tile, the own camera published.
        QTRY_VERIFY_WITH_TIMEOUT(calls().contains(u"requestJoinLive"_s), kWaitMs);
        const QStringList started = calls().mid(calls().indexOf(u"startPlayingStream:t-stream"_s));
        QCOMPARE(started.mid(0, 12),
                 (QStringList{u"startPlayingStream:t-stream"_s, u"setViewMode:0:t-stream"_s, u"setAVConfig:2"_s,
                              u"setFrontCam:1"_s, u"enableMic:1"_s, u"enableBeautifying:1"_s, u"setPreviewView"_s,
                              u"startPreview"_s, u"setPreviewViewMode:0"_s, u"setAudioChannelCount:2"_s,
                              u"startPublishing:10010:哈哈:0"_s, u"requestJoinLive"_s}));
        QCOMPARE(room->playView, static_cast<platform::RtcRenderSurface *>(c->remoteVideoView()->hostView()));
        QCOMPARE(room->previewView, static_cast<platform::RtcRenderSurface *>(c->localVideoView()->hostView()));
        room->completeJoinLive(5); // a refusal only writes to the console

        // Stream updates: an added stream is played; a removal stops the stream found at login.
        LiveRoomApi::callsForTesting().clear();
        room->roomDelegate()->onStreamUpdated(platform::kLiveRoomStreamAdded, {{u"7"_s, u"t"_s, u"s2"_s, {}}}, u"10086"_s);
        room->roomDelegate()->onStreamUpdated(2003, {{u"7"_s, u"t"_s, u"s3"_s, {}}}, u"10086"_s);
        room->roomDelegate()->onStreamUpdated(platform::kLiveRoomStreamDeleted, {{u"7"_s, u"t"_s, u"s2"_s, {}}}, u"10086"_s);
        QCOMPARE(calls(), (QStringList{u"startPlayingStream:s2"_s, u"setViewMode:0:s2"_s,
                                       u"stopPlayingStream:t-stream"_s}));

        // The own capture starting hides the pupil's placeholder; ending join-live stops publishing.
        room->publisherDelegate()->onCaptureVideoSizeChangedTo(QSize(640, 480), 0);
        QVERIFY(c->localStudentVideoEnable());
        QVERIFY(c->localBgImageView()->isHidden());

        // The switches reach the kit; the camera's state is stored.
        LiveRoomApi::callsForTesting().clear();
        c->localVideoView()->menuButtonWithTag(1001)->click();
        c->localVideoView()->menuButtonWithTag(1002)->click();
        c->localVideoView()->menuButtonWithTag(1000)->click();
        QCOMPARE(calls(), (QStringList{u"enableMic:0"_s, u"enableSpeaker:0"_s, u"enableCamera:0"_s}));
        QCOMPARE(platform::Defaults::standard().boolValue(u"kShowVideoEnableFlag2"_s), false);
        QVERIFY(!c->localBgImageView()->isHidden());

        LiveRoomApi::callsForTesting().clear();
        room->playerDelegate()->onEndJoinLiveCommad(u"7"_s, u"t"_s, u"10086"_s);
        QCOMPARE(calls(), (QStringList{u"stopPreview"_s, u"setPreviewView:nil"_s, u"stopPublishing"_s}));

        // Leaving: stop playing, stop publishing, log out, then the manager forgets the lesson.
        LiveRoomApi::callsForTesting().clear();
        shown.modalAnswer = 0;
        c->closeApplication();
        QTRY_VERIFY_WITH_TIMEOUT(server->actions().contains(u"disconnect"_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(calls().contains(u"logoutRoom"_s), kWaitMs);
        QCOMPARE(calls().mid(0, 5), (QStringList{u"stopPlayingStream:t-stream"_s, u"stopPreview"_s,
                                                 u"setPreviewView:nil"_s, u"stopPublishing"_s, u"logoutRoom"_s}));
        QCOMPARE(ZDRZEGOLiveManager::defaultManager()->delegate(), nullptr);
        QVERIFY(!calls().mid(5).contains(u"setPreviewView"_s)); // nothing is bound again afterwards
    }

    void failedRoomLoginSendsNoReady()
    {
        WhiteboardServer *server = quietServer();
        RecordingPresenter shown;
        const std::unique_ptr<QWidget> window = openRoomLesson(shown);
        auto *c = window->findChild<ZDRTutorViewController *>();
        QTRY_COMPARE_WITH_TIMEOUT(room->loggedInRoom, u"10086"_s, kWaitMs);
        // "ready" would be handed to the socket (and logged) within the login's answer.
        const int readiesBefore = readiesLogged();
        room->completeLogin(1, {{u"7"_s, u"t"_s, u"t-stream"_s, {}}});
        QVERIFY(c->streamID().isEmpty());
        QCOMPARE(readiesLogged(), readiesBefore);
        QVERIFY(!server->actions().contains(u"ready"_s));
        shown.modalAnswer = 0;
        c->closeApplication();
        QTRY_VERIFY_WITH_TIMEOUT(server->actions().contains(u"disconnect"_s), kWaitMs);
    }

    // The teacher's placeholder by the played stream's quality: video shows the picture, audio
    // alone shows the placeholder, nothing at all shows the picture; the pupil's switch for the
    // teacher's camera keeps the placeholder up.
    void qualityRule_data()
    {
        QTest::addColumn<double>("videoKbps");
        QTest::addColumn<double>("audioKbps");
        QTest::addColumn<bool>("teacherSwitchOn");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("video and audio") << 300.0 << 32.0 << true << false;
        QTest::newRow("video only") << 300.0 << 0.0 << true << false;
        QTest::newRow("audio only") << 0.0 << 32.0 << true << true;
        QTest::newRow("neither") << 0.0 << 0.0 << true << false;
        QTest::newRow("neither, switch off") << 0.0 << 0.0 << false << true;
        QTest::newRow("video, switch off") << 300.0 << 32.0 << false << true;
    }
    void qualityRule()
    {
        QFETCH(double, videoKbps);
        QFETCH(double, audioKbps);
        QFETCH(bool, teacherSwitchOn);
        QFETCH(bool, placeholder);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        auto record = std::make_shared<ZDRWBConnectionInfoModel>();
        record->host = u"127.0.0.1"_s;
        record->port = closed.serverPort();
        record->ownId = 42;
        record->teacherId = 7;
        record->tutorRecordId = 555;
        closed.close();
        RecordingPresenter shown;
        auto c = std::make_unique<ZDRTutorViewController>();
        c->setPresenterForTesting(shown.presenter());
        c->setIsUseZegoForTesting(true);
        c->setCourseID(u"9001"_s);
        c->setEntryCheckForTesting([&](const QString &) { c->onWBPrepareInfoSuccess(record); });
        c->resize(1440, 855);
        c->viewDidLoad();
        c->show();
        c->onWBSocketJoinChannel(u"555"_s);
        QCOMPARE(room->loggedInRoom, u"10086"_s);
        if (!teacherSwitchOn)
            c->remoteVideoView()->menuButtonWithTag(1000)->click();
        QCOMPARE(c->localTeacherVideoEnable(), teacherSwitchOn);

        platform::LiveRoomPlayQuality q;
        q.kbps = videoKbps;
        q.akbps = audioKbps;
        room->playerDelegate()->onPlayQualityUpate(u"t-stream"_s, q);
        QCOMPARE(!c->remoteBgImageView()->isHidden(), placeholder);

        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicDisconnectTeacher();
        c->stopZegoConnect();
    }
};

QTEST_MAIN(TestVideoRoomPath)
#include "tst_videoroompath.moc"
