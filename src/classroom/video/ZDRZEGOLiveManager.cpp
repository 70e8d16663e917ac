#include "classroom/video/ZDRZEGOLiveManager.h"

#include "classroom/ZDRClassroomSettings.h"
#include "classroom/video/ZDRZEGOLiveManagerDelegate.h"

#include <QDebug>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {
std::unique_ptr<ZDRZEGOLiveManager> &sharedSlot()
{
    static std::unique_ptr<ZDRZEGOLiveManager> manager;
    return manager;
}
void console(const QString &text) { qDebug().noquote() << text; }
} // namespace

ZDRZEGOLiveManagerDelegate::~ZDRZEGOLiveManagerDelegate()
{
    if (auto &m = sharedSlot(); m && m->delegate() == this)
        m->setDelegate(nullptr);
}

ZDRZEGOLiveManager *ZDRZEGOLiveManager::defaultManager()
{
    auto &slot = sharedSlot();
    if (!slot) {
        slot.reset(new ZDRZEGOLiveManager);
        slot->setup();
    }
    return slot.get();
}

platform::LiveRoomApi *ZDRZEGOLiveManager::api() { return defaultManager()->liveRoomApi(); }

ZDRZEGOLiveManager::~ZDRZEGOLiveManager()
{
    if (m_liveRoomApi)
        m_liveRoomApi->setDelegate(nullptr);
}

QByteArray ZDRZEGOLiveManager::appSignature()
{
    // Built at run time from four words of our own rather than kept as one literal.
    static constexpr quint64 kWords[4] = {0x3f1a9c07d2e45b68ull, 0x81c0e7f25a3d9b14ull, 0x6b2d4e9f07a1c385ull,
                                          0xd94f3a1e6c08b257ull};
    QByteArray out(32, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        qToBigEndian(kWords[i], out.data() + 8 * i);
    return out;
}

void ZDRZEGOLiveManager::setup()
{
    const QByteArray signature = appSignature();
    m_liveRoomApi = platform::LiveRoomApi::create(zdr::classroom::zegoAppId(), signature, true,
                                                  QLatin1String(kUserId), QLatin1String(kUserName));
    if (!m_liveRoomApi)
        return;
    m_liveRoomApi->enableTrafficControl(true, 3);
    m_liveRoomApi->setDelegate(this);
}

QString ZDRZEGOLiveManager::addStaticsInfo(bool publish, const QString &streamId, double fps, double kbs, double akbs,
                                           int rtt, int pktLostRate)
{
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

void ZDRZEGOLiveManager::onStreamUpdated(int type, const QStringList &streamIds, const QString &roomId)
{
    console(u"onStreamUpdated:streams:roomID:"_s);
    if (m_delegate)
        m_delegate->zegoManagerOnStreamUpdated(this, type, streamIds, roomId);
}

void ZDRZEGOLiveManager::onCaptureVideoSizeChanged(QSize size, int channelIndex)
{
    console(u"onCaptureVideoSizeChangedTo channelIndex"_s);
    if (m_delegate)
        m_delegate->zegoManagerOnCaptureVideoSizeChanged(this, size, channelIndex);
}

void ZDRZEGOLiveManager::onJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName,
                                           const QString &roomId)
{
    console(u"onJoinLiveRequest:%1 fromUserID:%2 userName:%3 rooomID:%4"_s.arg(seq).arg(fromUserId, fromUserName, roomId));
    if (m_liveRoomApi)
        m_liveRoomApi->respondJoinLiveReq(seq, 0);
}

void ZDRZEGOLiveManager::onInviteJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName,
                                                 const QString &roomId)
{
    console(u"onInviteJoinLiveRequest:%1 fromUserID:%2 fromeUserName:%3 roomID:%4"_s.arg(seq).arg(fromUserId, fromUserName, roomId));
    if (m_liveRoomApi)
        m_liveRoomApi->respondInviteJoinLiveReq(seq, 0);
}

void ZDRZEGOLiveManager::onEndJoinLiveCommand(const QString &fromUserId, const QString &fromUserName,
                                              const QString &roomId)
{
    console(u"onEndJoinLiveCommad: %1 userName:%2 roomID:%3"_s.arg(fromUserId, fromUserName, roomId));
    if (m_delegate)
        m_delegate->zegoManagerOnEndJoinLiveCommand(this, fromUserId, fromUserName, roomId);
}

void ZDRZEGOLiveManager::onPlayQualityUpdate(const QString &streamId, const platform::LiveRoomPlayQuality &quality)
{
    console(addStaticsInfo(false, streamId, quality.fps, quality.kbps, quality.audioKbps, quality.rttMs,
                           quality.pktLostRate));
    if (m_delegate)
        m_delegate->zegoManagerOnPlayQualityUpdate(this, streamId, quality);
}
