/*
 * Keeps one shared manager in a function-local slot; it is made and set up on first use. The
 * manager owns the kit's room object and is that object's room, publisher and player delegate.
 * Every callback is written to the debug console, and four kinds are also passed to the delegate
 * if one is set: stream updates, channel capture size changes, play quality, and end-of-join-live
 * commands. Join and invite requests are answered at once through the room object. A destroyed
 * delegate unhooks itself, and resetForTesting drops the manager so the next defaultManager builds
 * a fresh one.
 */
#include "classroom/video/ZDRZEGOLiveManager.h"

#include "classroom/ZDRClassroomSettings.h"
#include "classroom/video/ZDRZEGOLiveManagerDelegate.h"

#include <QDebug>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {
std::unique_ptr<ZDRZEGOLiveManager> &sharedSlot()
{
    // The slot owns the manager until process exit or resetForTesting. A raw pointer handed out by
    // defaultManager is valid only until then.
    static std::unique_ptr<ZDRZEGOLiveManager> manager;
    return manager;
}
void console(const QString &text) { qDebug().noquote() << text; }
} // namespace

ZDRZEGOLiveManagerDelegate::~ZDRZEGOLiveManagerDelegate()
{
    // Clears the pointer only if this delegate is still the current one, so a newer delegate stays
    // set. This way the manager never calls into a destroyed object.
    if (auto &m = sharedSlot(); m && m->delegate() == this)
        m->setDelegate(nullptr);
}

ZDRZEGOLiveManager *ZDRZEGOLiveManager::defaultManager()
{
    auto &slot = sharedSlot();
    if (!slot) {
        slot.reset(new ZDRZEGOLiveManager);
        // setup runs once per manager, immediately after construction, so no caller ever sees a
        // manager that has not tried to create its room object.
        slot->setup();
    }
    return slot.get();
}

// Creates the manager on first use. It returns null only when setup produced no room object.
platform::LiveRoomApi *ZDRZEGOLiveManager::api() { return defaultManager()->liveRoomApi(); }

void ZDRZEGOLiveManager::resetForTesting() { sharedSlot().reset(); }

// The room object goes with the manager, so its delegates need no clearing; at process exit
// nothing else may be touched here.
ZDRZEGOLiveManager::~ZDRZEGOLiveManager() = default;

QByteArray ZDRZEGOLiveManager::appSignature()
{
    // Built at run time from four words of our own rather than kept as one literal.
    static constexpr quint64 kWords[4] = {0x3f1a9c07d2e45b68ull, 0x81c0e7f25a3d9b14ull, 0x6b2d4e9f07a1c385ull,
                                          0xd94f3a1e6c08b257ull};
    // Each word is written most significant byte first into its own 8-byte slot, so the bytes do
    // not depend on the host's byte order.
    QByteArray out(32, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        qToBigEndian(kWords[i], out.data() + 8 * i);
    return out;
}

void ZDRZEGOLiveManager::setup()
{
    using platform::LiveRoomApi;
    LiveRoomApi::setUseTestEnv(true);
    LiveRoomApi::enableExternalRender(false);
    LiveRoomApi::setUserID(QLatin1String(kUserId), QLatin1String(kUserName));
    const QByteArray signature = appSignature();
    if (!signature.isEmpty())
        m_liveRoomApi = LiveRoomApi::initWithAppID(zdr::classroom::zegoAppId(), signature, [](int) {});
    LiveRoomApi::requireHardwareDecoder(true);
    LiveRoomApi::requireHardwareEncoder(true);
    // Without a room object no delegates are registered, so no kit callback reaches this manager.
    if (!m_liveRoomApi)
        return;
    m_liveRoomApi->enableTrafficControl(true, 3);
    m_liveRoomApi->setPublisherDelegate(this);
    m_liveRoomApi->setPlayerDelegate(this);
    m_liveRoomApi->setRoomDelegate(this);
}

QString ZDRZEGOLiveManager::addStaticsInfo(bool publish, const QString &streamId, double fps, double kbs, double akbs,
                                           int rtt, int pktLostRate)
{
    // Loss is scaled from 0..255 to a percentage: 64 gives 64/256×100 = 25.000%. Rates and loss
    // print with three decimals, and the delay prints as an integer.
    if (streamId.isEmpty())
        return {};
    return u"[%1] 帧率: %2, 视频码率: %3 kb/s, 音频码率: %4 kb/s, 延时: %5 ms, 丢包率: %6%"_s
        .arg(publish ? u"推流"_s : u"拉流"_s)
        .arg(fps, 0, 'f', 3)
        .arg(kbs, 0, 'f', 3)
        .arg(akbs, 0, 'f', 3)
        .arg(rtt)
        .arg(pktLostRate / 256.0 * 100.0, 0, 'f', 3);
}

// ---------------------------------------------------------------- room callbacks

void ZDRZEGOLiveManager::onKickOut(int, const QString &) { console(u"onKickOut:roomID:"_s); }
void ZDRZEGOLiveManager::onDisconnect(int, const QString &) { console(u"onDisconnect:roomID:"_s); }
void ZDRZEGOLiveManager::onReconnect(int, const QString &) { console(u"onReconnect:roomID:"_s); }
void ZDRZEGOLiveManager::onTempBroken(int, const QString &) { console(u"onTempBroken:roomID:"_s); }

void ZDRZEGOLiveManager::onStreamUpdated(int type, const QList<platform::LiveRoomStream> &streams,
                                         const QString &roomID)
{
    console(u"onStreamUpdated:streams:roomID:"_s);
    if (m_delegate)
        m_delegate->zegoManagerOnStreamUpdated(this, type, streams, roomID);
}

void ZDRZEGOLiveManager::onStreamExtraInfoUpdated(const QList<platform::LiveRoomStream> &, const QString &)
{
    console(u"onStreamExtraInfoUpdated:roomID:"_s);
}

void ZDRZEGOLiveManager::onReceiveCustomCommand(const QString &, const QString &, const QString &, const QString &)
{
    console(u"onReceiveCustomCommand:userName:content:roomID:"_s);
}

// ---------------------------------------------------------------- publisher callbacks

void ZDRZEGOLiveManager::onPublishStateUpdate(int stateCode, const QString &streamID, const QVariantMap &streamInfo)
{
    QStringList info;
    for (auto it = streamInfo.cbegin(); it != streamInfo.cend(); ++it)
        info << it.key() + u" = "_s + it.value().toString();
    // Map entries are flattened as {key = value; key = value}, in the map's key order.
    console(u"onPublishStateUpdate:%1 streamID:%2 streamInfo:%3"_s.arg(stateCode).arg(streamID,
                                                                             u"{"_s + info.join(u"; "_s) + u"}"_s));
}

void ZDRZEGOLiveManager::onJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName,
                                           const QString &roomId)
{
    console(u"onJoinLiveRequest:%1 fromUserID:%2 userName:%3 rooomID:%4"_s.arg(seq).arg(fromUserId, fromUserName, roomId));
    // Every request is answered with 0 without consulting the delegate. With no room object, the
    // request goes unanswered.
    if (m_liveRoomApi)
        m_liveRoomApi->respondJoinLiveReq(seq, 0);
}

void ZDRZEGOLiveManager::onPublishQualityUpdate(const QString &, const platform::LiveRoomPublishQuality &) {}

void ZDRZEGOLiveManager::onCaptureVideoSizeChangedTo(QSize size)
{
    console(u"onCaptureVideoSizeChangedTo:w:%1 h:%2"_s.arg(size.width()).arg(size.height()));
}

// Only this channel-indexed variant reaches the delegate; the size-only variant above just logs.
void ZDRZEGOLiveManager::onCaptureVideoSizeChangedTo(QSize size, int channelIndex)
{
    console(u"onCaptureVideoSizeChangedTo channelIndex"_s);
    if (m_delegate)
        m_delegate->zegoManagerOnCaptureVideoSizeChanged(this, size, channelIndex);
}

void ZDRZEGOLiveManager::onMixStreamConfigUpdate(int, const QString &, const QVariantMap &)
{
    console(u"onMixStreamConfigUpdate"_s);
}

void ZDRZEGOLiveManager::onAuxCallback(void *, int *, int *, int *)
{
    // No auxiliary audio: the kit's buffer and its length, rate and channel count stay as given.
    console(u"onAuxCallback"_s);
}

// ---------------------------------------------------------------- player callbacks

void ZDRZEGOLiveManager::onPlayStateUpdate(int stateCode, const QString &streamID)
{
    console(u"onPlayStateUpdate:%1 streamID:%2"_s.arg(stateCode).arg(streamID));
}

void ZDRZEGOLiveManager::onPlayQualityUpate(const QString &streamId, const platform::LiveRoomPlayQuality &quality)
{
    // Logged as a playing line, not a publishing one. For an empty stream id the console gets an
    // empty line, but the delegate is still told.
    console(addStaticsInfo(false, streamId, quality.fps, quality.kbps, quality.akbps, quality.rtt,
                           quality.pktLostRate));
    if (m_delegate)
        m_delegate->zegoManagerOnPlayQualityUpate(this, streamId, quality);
}

void ZDRZEGOLiveManager::onInviteJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName,
                                                 const QString &roomId)
{
    console(u"onInviteJoinLiveRequest:%1 fromUserID:%2 fromeUserName:%3 roomID:%4"_s.arg(seq).arg(fromUserId, fromUserName, roomId));
    // Answered with 0, as join requests are, without involving the delegate.
    if (m_liveRoomApi)
        m_liveRoomApi->respondInviteJoinLiveReq(seq, 0);
}

void ZDRZEGOLiveManager::onEndJoinLiveCommad(const QString &fromUserId, const QString &userName, const QString &roomId)
{
    console(u"onEndJoinLiveCommad: %1 userName:%2 roomID:%3"_s.arg(fromUserId, userName, roomId));
    if (m_delegate)
        m_delegate->zegoManagerOnEndJoinLiveCommad(this, fromUserId, userName, roomId);
}

void ZDRZEGOLiveManager::onVideoSizeChangedTo(QSize size, const QString &streamID)
{
    console(u"onVideoSizeChangedTo:w:%1 h:%2 ofStream:%3"_s.arg(size.width()).arg(size.height()).arg(streamID));
}
