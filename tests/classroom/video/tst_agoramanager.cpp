// The audio/video manager on the fake engine: set-up, join and mute rules, which callbacks reach
// the lesson; and the alternative path's statistics line.

#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManager.h"
#include "classroom/video/ZDRAgoraManagerDelegate.h"
#include "classroom/video/ZDRZEGOLiveManager.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/RtcEngine.h"

#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Each delegate callback is written as one short text line, so a test can compare the order and
// the arguments of what reached the lesson against a single QStringList.
struct Lesson : ZDRAgoraManagerDelegate
{
    QStringList calls;
    void agoraManagerJoinAgoraFailed(ZDRAgoraManager *, qint64 code) override { calls << u"failed:%1"_s.arg(code); }
    void agoraManagerNetworkQuality(ZDRAgoraManager *, unsigned tx, unsigned rx) override { calls << u"quality:%1:%2"_s.arg(tx).arg(rx); }
    void agoraManagerReceivedFirstRemoteVideo(ZDRAgoraManager *, quint64 uid, QSize) override { calls << u"remote:%1"_s.arg(uid); }
    void agoraManagerTeacherDidOffline(ZDRAgoraManager *, unsigned) override { calls << u"offline"_s; }
    void agoraManagerDidVideoEnabled(ZDRAgoraManager *, bool on, quint64 uid) override { calls << u"video:%1:%2"_s.arg(on).arg(uid); }
};
} // namespace

class TestAgoraManager : public QObject
{
    Q_OBJECT
    platform::FakeRtcEngine *rtc = nullptr;

private slots:
    void initTestCase()
    {
        // The factory stays installed for the whole test case. Each engine the manager builds
        // starts its call list with the appId it was given, and rtc is repointed at that engine,
        // so rtc always means the engine of the current manager.
        platform::RtcEngine::setFactoryForTesting([this](const QString &appId, platform::RtcEngineDelegate *d) {
            auto e = std::make_unique<platform::FakeRtcEngine>(d);
            e->calls << u"appId:"_s + appId;
            // The manager takes ownership of the returned unique_ptr, so rtc is a non-owning
            // pointer that is valid only while that manager keeps the engine.
            rtc = e.get();
            return e;
        });
        // The manager reads the lesson's record from the socket manager; the socket goes nowhere.
        QTcpServer closed;
        // Listening on a free local port only yields a port number; closing the server afterwards
        // leaves that port with nobody answering.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        auto record = std::make_shared<ZDRWBConnectionInfoModel>();
        record->host = u"127.0.0.1"_s;
        record->port = closed.serverPort();
        // A negative own id lets joinRules check that the signed value reaches the engine as
        // quint64(-5), with no conversion on the way.
        record->ownId = -5;
        // Teacher id 7 decides which remote callbacks are forwarded; uid 8 stands for anyone else.
        record->teacherId = 7;
        closed.close();
        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicConnectTeacher(record);
    }
    void cleanupTestCase() { ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicDisconnectTeacher(); }
    // Every test starts from a fresh manager, so its first defaultManager call builds a new engine
    // whose call list holds only that test's traffic.
    void init() { ZDRAgoraManager::resetForTesting(); }

    void setUpOncePerManager()
    {
        ZDRAgoraManager *m = ZDRAgoraManager::defaultManager();
        QCOMPARE(ZDRAgoraManager::defaultManager(), m);
        // The engine must be set up in exactly this order, and only once per manager: the app id,
        // enableVideo, channel profile 0, the log file, then video profile 20 with 0.
        QCOMPARE(rtc->calls, (QStringList{u"appId:5c1e90d7b2a84f36e0d9a7c41b8f2e65"_s, u"enableVideo"_s,
                                         u"setChannelProfile:0"_s, u"setLogFile"_s, u"setVideoProfile:20:0"_s}));
        // Only the end of the log path is compared.
        QVERIFY(rtc->logFile.endsWith(u"com.agora.CacheLogs/agorasdk.log"_s));
    }

    void joinRules()
    {
        ZDRAgoraManager *m = ZDRAgoraManager::defaultManager();
        m->muteSettings(false); // not joined: nothing reaches the engine
        // An empty channel name is refused as well; the joinChannel check below shows that no join
        // was attempted.
        m->joinAgora(QString(), {});
        QVERIFY(rtc->calls.filter(u"mute"_s).isEmpty());
        QVERIFY(rtc->calls.filter(u"joinChannel"_s).isEmpty());

        int completions = 0;
        m->joinAgora(u"555"_s, [&] { ++completions; });
        QCOMPARE(rtc->joinedUid, quint64(-5)); // the signed id passed through unchanged
        // joinAgora alone does not mark the manager as joined. Only the engine's completion sets
        // the flag and runs the completion callback, exactly once.
        QVERIFY(!m->isJoinedAgora());
        rtc->completeJoin();
        QVERIFY(m->isJoinedAgora());
        QCOMPARE(completions, 1);
        // The completed join mutes the local audio stream (argument 1), because the lesson has not
        // yet allowed the microphone.
        QCOMPARE(rtc->calls.filter(u"muteLocalAudioStream"_s), QStringList{u"muteLocalAudioStream:1"_s});

        rtc->calls.clear();
        m->joinAgora(u"555"_s, {}); // joined already: "ready" again, no new join
        QVERIFY(rtc->calls.isEmpty());
        // Clearing the flag by hand allows a new join. The expected calls show only joinChannel,
        // so the engine set-up is not repeated.
        m->setIsJoinedAgora(false);
        m->joinAgora(u"556"_s, {});
        QCOMPARE(rtc->calls, QStringList{u"joinChannel:556"_s});
    }

    void joinCompletedAfterLeavingIsIgnored()
    {
        ZDRAgoraManager *m = ZDRAgoraManager::defaultManager();
        m->joinAgora(u"555"_s, {});
        m->leaveAgora();
        rtc->calls.clear();
        rtc->completeJoin(); // the kit answers for the lesson that is over
        QVERIFY(!m->isJoinedAgora());
        // A completion that arrives after leaving neither marks the manager as joined nor sends
        // anything, including a mute, to the engine.
        QVERIFY(rtc->calls.isEmpty());
        // A later join still completes normally, so the stale answer left no state behind.
        m->joinAgora(u"556"_s, {});
        rtc->completeJoin();
        QVERIFY(m->isJoinedAgora());
    }

    // Steps: "join" (the join completes), "ack" (the lesson allows the microphone), "off"/"on"
    // (the pupil's switch), "leave". The microphone is open only when both say so.
    void microphoneFollowsTheLessonAndTheSwitch_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("open");
        QTest::newRow("ready_ack opens it") << QStringList{u"join"_s, u"ack"_s} << true;
        // The pupil's off switch outweighs a later allowance from the lesson.
        QTest::newRow("muted by the pupil, then ready_ack")
            << QStringList{u"join"_s, u"off"_s, u"ack"_s} << false;
        // A repeated allowance, as after a reconnect, does not reopen a microphone the pupil
        // turned off.
        QTest::newRow("muted, a reconnect's ready_ack")
            << QStringList{u"join"_s, u"ack"_s, u"off"_s, u"ack"_s} << false;
        // Turning the switch on without the lesson's allowance keeps the microphone closed.
        QTest::newRow("switched on before ready_ack") << QStringList{u"join"_s, u"off"_s, u"on"_s} << false;
        QTest::newRow("switched on after ready_ack") << QStringList{u"join"_s, u"off"_s, u"ack"_s, u"on"_s} << true;
        // Leaving resets the switch to on, so the next lesson needs only its allowance.
        QTest::newRow("the next lesson starts with the switch on")
            << QStringList{u"join"_s, u"off"_s, u"leave"_s, u"join"_s, u"ack"_s} << true;
    }
    void microphoneFollowsTheLessonAndTheSwitch()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, open);
        ZDRAgoraManager *m = ZDRAgoraManager::defaultManager();
        for (const QString &step : steps) {
            if (step == "join"_L1) {
                m->joinAgora(u"555"_s, {});
                rtc->completeJoin();
            } else if (step == "ack"_L1) {
                m->muteSettings(false);
            } else if (step == "leave"_L1) {
                m->leaveAgora();
            } else {
                m->setMicrophoneSwitch(step == "on"_L1);
            }
        }
        QCOMPARE(m->microphoneOpen(), open);
        // Every row begins with a completed join, which always mutes, so the list is never empty.
        // Its last entry is the inverse of open: 1 when closed, 0 when open.
        QCOMPARE(rtc->calls.filter(u"muteLocalAudioStream"_s).last(), u"muteLocalAudioStream:%1"_s.arg(int(!open)));
    }

    void onlyTheTeachersCallbacksReachTheLesson()
    {
        ZDRAgoraManager *m = ZDRAgoraManager::defaultManager();
        Lesson lesson;
        m->setDelegate(&lesson);
        auto *d = rtc->delegate();
        // Uid 8 is not the teacher, so its first remote video, its going offline and its video
        // enabling are all dropped. Only uid 7's events arrive.
        d->firstRemoteVideoDecoded(8, {4, 3}, 1);
        d->firstRemoteVideoDecoded(7, {4, 3}, 1);
        d->didOfflineOfUid(8, 0);
        // Video muted true for the teacher reaches the lesson as video enabled false (video:0:7).
        d->didVideoMuted(true, 7);
        d->didVideoEnabled(true, 8);
        // The report whose first argument is 3 is dropped. Only the one with 0 arrives, carrying 4
        // and 1.
        d->networkQuality(3, 5, 5);
        d->networkQuality(0, 4, 1);
        // An engine error is forwarded as a failed join that carries the error code.
        d->didOccurError(1501);
        QCOMPARE(lesson.calls, (QStringList{u"remote:7"_s, u"video:0:7"_s, u"quality:4:1"_s, u"failed:1501"_s}));
        {
            Lesson gone;
            m->setDelegate(&gone);
        }
        // Once gone is destroyed the manager reports no delegate, so the offline event after it
        // must not touch the destroyed object.
        QVERIFY(!m->delegate()); // a lesson that went away is not called
        d->didOfflineOfUid(7, 0);
    }

    void statisticsLine()
    {
        // An empty stream id yields an empty line, whatever the figures are.
        QCOMPARE(ZDRZEGOLiveManager::addStaticsInfo(false, QString(), 1, 2, 3, 4, 5), QString());
        // The figures are printed with three decimals; a loss value of 64 is expected to appear as
        // 25.000%.
        QCOMPARE(ZDRZEGOLiveManager::addStaticsInfo(false, u"s1"_s, 15, 300, 32, 40, 64),
                 u"[拉流] 帧率: 15.000, 视频码率: 300.000 kb/s, 音频码率: 32.000 kb/s, 延时: 40 ms, 丢包率: 25.000%"_s);
        // This is the same 32 that the other test sees passed as the signature size to
        // initWithAppID.
        QCOMPARE(ZDRZEGOLiveManager::appSignature().size(), 32);
    }
};

QTEST_MAIN(TestAgoraManager)
#include "tst_agoramanager.moc"
