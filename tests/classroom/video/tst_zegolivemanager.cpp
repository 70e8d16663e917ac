// The alternative video path's manager on the fake room: the kit's set-up in its order, and what
// each kit callback writes to the console, forwards to the lesson and answers the kit.

#include "classroom/video/ZDRZEGOLiveManager.h"
#include "classroom/video/ZDRZEGOLiveManagerDelegate.h"
#include "platform/LiveRoom.h"

#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using platform::FakeLiveRoomApi;
using platform::LiveRoomApi;

namespace {
// Each forwarded callback becomes one text line, so the rows of callbacks_data can list the
// expected forwards as plain strings.
struct Lesson : ZDRZEGOLiveManagerDelegate
{
    QStringList calls;
    void zegoManagerOnStreamUpdated(ZDRZEGOLiveManager *, int type, const QList<platform::LiveRoomStream> &streams,
                                    const QString &roomID) override
    {
        // Only the first stream's id is recorded. With an empty list, value(0) yields a default
        // stream and an empty id.
        calls << u"streams:%1:%2:%3"_s.arg(type).arg(streams.value(0).streamID, roomID);
    }
    void zegoManagerOnCaptureVideoSizeChanged(ZDRZEGOLiveManager *, QSize size, int channelIndex) override
    {
        calls << u"capture:%1x%2:%3"_s.arg(size.width()).arg(size.height()).arg(channelIndex);
    }
    void zegoManagerOnEndJoinLiveCommad(ZDRZEGOLiveManager *, const QString &userID, const QString &,
                                        const QString &) override
    {
        calls << u"end:"_s + userID;
    }
    void zegoManagerOnPlayQualityUpate(ZDRZEGOLiveManager *, const QString &streamID,
                                       const platform::LiveRoomPlayQuality &quality) override
    {
        calls << u"quality:%1:%2:%3"_s.arg(streamID).arg(quality.kbps).arg(quality.akbps);
    }
};

// The list is function-static because qInstallMessageHandler takes a plain function pointer. The
// handler cannot capture anything, so it reaches the list through this shared storage.
QStringList &consoleLines()
{
    static QStringList lines;
    return lines;
}

void captureConsole(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Only debug messages are kept; any other message type is dropped while the handler is
    // installed.
    if (type == QtDebugMsg)
        consoleLines() << text;
}

using Raise = std::function<void(FakeLiveRoomApi &)>;
} // namespace

// QTest columns need a registered metatype, so this declaration is what allows a std::function to
// be a row value.
Q_DECLARE_METATYPE(Raise)

class TestZegoLiveManager : public QObject
{
    Q_OBJECT
    FakeLiveRoomApi *room = nullptr;

private slots:
    void initTestCase()
    {
        // The factory ignores the app id and the signature it receives. It only creates a room and
        // remembers it in room.
        LiveRoomApi::setFactoryForTesting([this](quint32, const QByteArray &) {
            auto r = std::make_unique<FakeLiveRoomApi>();
            room = r.get();
            return r;
        });
    }
    void init()
    {
        ZDRZEGOLiveManager::resetForTesting();
        LiveRoomApi::resetForTesting();
        // Nulling room means setUpOnceInTheKitsOrder proves the room was built by this test's
        // defaultManager call, not left over from an earlier test.
        room = nullptr;
    }

    void setUpOnceInTheKitsOrder()
    {
        ZDRZEGOLiveManager *m = ZDRZEGOLiveManager::defaultManager();
        QCOMPARE(ZDRZEGOLiveManager::defaultManager(), m);
        QVERIFY(room);
        QCOMPARE(ZDRZEGOLiveManager::api(), static_cast<LiveRoomApi *>(room));
        // The switches and the user id come before initWithAppID, the codec and traffic settings
        // after it, and the three delegates last. The number after the app id is the signature
        // size: an empty signature shows up as 0 in withoutSignatureThereIsNoRoom.
        QCOMPARE(LiveRoomApi::callsForTesting(),
                 (QStringList{u"setUseTestEnv:1"_s, u"enableExternalRender:0"_s, u"setUserID:5149871:kov123"_s,
                              u"initWithAppID:1470359826:32"_s, u"requireHardwareDecoder:1"_s,
                              u"requireHardwareEncoder:1"_s, u"enableTrafficControl:1:3"_s,
                              u"setPublisherDelegate"_s, u"setPlayerDelegate"_s, u"setRoomDelegate"_s}));
        // The manager itself is the publisher, player and room delegate, so every kit callback
        // lands on it directly.
        QCOMPARE(room->publisherDelegate(), static_cast<platform::LiveRoomPublisherDelegate *>(m));
        QCOMPARE(room->playerDelegate(), static_cast<platform::LiveRoomPlayerDelegate *>(m));
        QCOMPARE(room->roomDelegate(), static_cast<platform::LiveRoomRoomDelegate *>(m));
        // kitSettings reads back the switches set before initWithAppID, as flags.
        const platform::LiveRoomKitSettings kit = LiveRoomApi::kitSettings();
        QVERIFY(kit.useTestEnv);
        QVERIFY(!kit.externalRender);
        QVERIFY(kit.hardwareDecoder);
        QVERIFY(kit.hardwareEncoder);
    }

    // Every kit callback: the console line (none for the publish quality), what reaches the
    // lesson, and what goes back to the kit (join-live requests and invitations are accepted).
    void callbacks_data()
    {
        // Each row's raise fires exactly one kit callback on the room the manager registered with.
        QTest::addColumn<Raise>("raise");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QStringList>("forwarded");
        QTest::addColumn<QStringList>("answered");
        // The lambdas copy rid, because they run in callbacks after this function has returned and
        // its locals are gone.
        const QString rid = u"10086"_s;
        // The room-level rows expect a console line made only of the parameter labels, with no
        // values, and nothing forwarded or answered.
        QTest::newRow("kicked out") << Raise([=](auto &r) { r.roomDelegate()->onKickOut(1, rid); })
                                    << QStringList{u"onKickOut:roomID:"_s} << QStringList() << QStringList();
        QTest::newRow("disconnect") << Raise([=](auto &r) { r.roomDelegate()->onDisconnect(2, rid); })
                                    << QStringList{u"onDisconnect:roomID:"_s} << QStringList() << QStringList();
        QTest::newRow("reconnect") << Raise([=](auto &r) { r.roomDelegate()->onReconnect(0, rid); })
                                   << QStringList{u"onReconnect:roomID:"_s} << QStringList() << QStringList();
        QTest::newRow("temp broken") << Raise([=](auto &r) { r.roomDelegate()->onTempBroken(3, rid); })
                                     << QStringList{u"onTempBroken:roomID:"_s} << QStringList() << QStringList();
        QTest::newRow("extra info") << Raise([=](auto &r) { r.roomDelegate()->onStreamExtraInfoUpdated({}, rid); })
                                    << QStringList{u"onStreamExtraInfoUpdated:roomID:"_s} << QStringList() << QStringList();
        QTest::newRow("custom command")
            << Raise([=](auto &r) { r.roomDelegate()->onReceiveCustomCommand(u"7"_s, u"t"_s, u"hi"_s, rid); })
            << QStringList{u"onReceiveCustomCommand:userName:content:roomID:"_s} << QStringList() << QStringList();
        // Only the stream update is forwarded, with its type 2001, the first stream's id and the
        // room id.
        QTest::newRow("streams")
            << Raise([=](auto &r) { r.roomDelegate()->onStreamUpdated(2001, {{u"7"_s, u"t"_s, u"s7"_s, {}}}, rid); })
            << QStringList{u"onStreamUpdated:streams:roomID:"_s} << QStringList{u"streams:2001:s7:10086"_s}
            << QStringList();
        // The stream info map is printed in braces as key = value.
        QTest::newRow("publish state")
            << Raise([](auto &r) { r.publisherDelegate()->onPublishStateUpdate(0, u"10010"_s, {{u"rtmp"_s, u"x"_s}}); })
            << QStringList{u"onPublishStateUpdate:0 streamID:10010 streamInfo:{rtmp = x}"_s} << QStringList()
            << QStringList();
        // The answer repeats the request's number 12, then 0.
        QTest::newRow("join-live request")
            << Raise([=](auto &r) { r.publisherDelegate()->onJoinLiveRequest(12, u"7"_s, u"t"_s, rid); })
            << QStringList{u"onJoinLiveRequest:12 fromUserID:7 userName:t rooomID:10086"_s} << QStringList()
            << QStringList{u"respondJoinLiveReq:12:0"_s};
        QTest::newRow("publish quality")
            << Raise([](auto &r) { r.publisherDelegate()->onPublishQualityUpdate(u"10010"_s, {}); }) << QStringList()
            << QStringList() << QStringList();
        // A capture size with no channel index is only logged. With channel index 0 it is
        // forwarded, and the console line is a fixed label.
        QTest::newRow("capture size")
            << Raise([](auto &r) { r.publisherDelegate()->onCaptureVideoSizeChangedTo(QSize(640, 480)); })
            << QStringList{u"onCaptureVideoSizeChangedTo:w:640 h:480"_s} << QStringList() << QStringList();
        QTest::newRow("capture size of a channel")
            << Raise([](auto &r) { r.publisherDelegate()->onCaptureVideoSizeChangedTo(QSize(640, 480), 0); })
            << QStringList{u"onCaptureVideoSizeChangedTo channelIndex"_s} << QStringList{u"capture:640x480:0"_s}
            << QStringList();
        QTest::newRow("mix stream")
            << Raise([](auto &r) { r.publisherDelegate()->onMixStreamConfigUpdate(0, u"m"_s, {}); })
            << QStringList{u"onMixStreamConfigUpdate"_s} << QStringList() << QStringList();
        QTest::newRow("play state") << Raise([](auto &r) { r.playerDelegate()->onPlayStateUpdate(0, u"s7"_s); })
                                    << QStringList{u"onPlayStateUpdate:0 streamID:s7"_s} << QStringList()
                                    << QStringList();
        // The console line is the statistics line that addStaticsInfo is expected to build from
        // these same figures. The lesson receives only the stream id and the two bit rates.
        QTest::newRow("play quality")
            << Raise([](auto &r) {
                   platform::LiveRoomPlayQuality q;
                   q.fps = 15;
                   q.kbps = 300;
                   q.akbps = 32;
                   q.rtt = 40;
                   q.pktLostRate = 64;
                   r.playerDelegate()->onPlayQualityUpate(u"s7"_s, q);
               })
            << QStringList{u"[拉流] 帧率: 15.000, 视频码率: 300.000 kb/s, 音频码率: 32.000 kb/s, 延时: 40 ms, 丢包率: 25.000%"_s}
            << QStringList{u"quality:s7:300:32"_s} << QStringList();
        // The invitation is answered with its own number 13, then 0, in the same way as a
        // join-live request.
        QTest::newRow("invitation")
            << Raise([=](auto &r) { r.playerDelegate()->onInviteJoinLiveRequest(13, u"7"_s, u"t"_s, rid); })
            << QStringList{u"onInviteJoinLiveRequest:13 fromUserID:7 fromeUserName:t roomID:10086"_s}
            << QStringList() << QStringList{u"respondInviteJoinLiveReq:13:0"_s};
        // Only the user id of an end join-live command is recorded by the lesson.
        QTest::newRow("end join-live")
            << Raise([=](auto &r) { r.playerDelegate()->onEndJoinLiveCommad(u"7"_s, u"t"_s, rid); })
            << QStringList{u"onEndJoinLiveCommad: 7 userName:t roomID:10086"_s} << QStringList{u"end:7"_s}
            << QStringList();
        QTest::newRow("video size")
            << Raise([](auto &r) { r.playerDelegate()->onVideoSizeChangedTo(QSize(320, 240), u"s7"_s); })
            << QStringList{u"onVideoSizeChangedTo:w:320 h:240 ofStream:s7"_s} << QStringList() << QStringList();
    }
    void callbacks()
    {
        QFETCH(Raise, raise);
        QFETCH(QStringList, console);
        QFETCH(QStringList, forwarded);
        QFETCH(QStringList, answered);
        ZDRZEGOLiveManager *m = ZDRZEGOLiveManager::defaultManager();
        Lesson lesson;
        m->setDelegate(&lesson);
        // Clearing both lists first means only this callback's console lines and kit answers are
        // compared.
        LiveRoomApi::callsForTesting().clear();
        consoleLines().clear();
        // The handler is installed only around the callback, and the previous one is restored
        // before the QCOMPAREs.
        const QtMessageHandler previous = qInstallMessageHandler(captureConsole);
        raise(*room);
        qInstallMessageHandler(previous);
        QCOMPARE(consoleLines(), console);
        QCOMPARE(lesson.calls, forwarded);
        QCOMPARE(LiveRoomApi::callsForTesting(), answered);

        // Without a delegate nothing is forwarded, and nothing breaks.
        m->setDelegate(nullptr);
        // The handler is installed again only to keep the repeated lines off the test output.
        // Those lines and the kit answers are not compared a second time.
        qInstallMessageHandler(captureConsole);
        raise(*room);
        qInstallMessageHandler(previous);
        QCOMPARE(lesson.calls, forwarded);
    }

    void auxiliaryAudioIsLeftUntouched()
    {
        // The call is made only for its effect: it builds the room and registers the manager as
        // its delegates, since init left room null.
        ZDRZEGOLiveManager::defaultManager();
        char buffer[4] = {1, 2, 3, 4};
        int length = 4, rate = 44100, channels = 2;
        // The callback is handed a buffer and three out-parameters; the checks below expect all
        // four to come back exactly as passed in.
        room->publisherDelegate()->onAuxCallback(buffer, &length, &rate, &channels);
        QCOMPARE(QByteArray(buffer, 4), QByteArray("\x01\x02\x03\x04", 4));
        QCOMPARE(length, 4);
        QCOMPARE(rate, 44100);
        QCOMPARE(channels, 2);
    }

    void withoutSignatureThereIsNoRoom()
    {
        // An empty signature makes initWithAppID fail before the call is recorded with size 0.
        QVERIFY(!LiveRoomApi::initWithAppID(1, QByteArray(), {}));
        QVERIFY(!LiveRoomApi::callsForTesting().contains(u"initWithAppID:1:0"_s));
    }
};

QTEST_GUILESS_MAIN(TestZegoLiveManager)
#include "tst_zegolivemanager.moc"
