/*
 * Owns the one process-wide audio/video engine and the pupil's place in the lesson channel.
 * defaultManager builds the manager and its engine on first use. joinAgora and leaveAgora drive
 * the channel, and the engine reports back through the RtcEngineDelegate overrides below, which
 * log every event and pass on to the delegate only those about the teacher, the local network,
 * devices or the media connection. A join counter and a shared alive flag let a late join answer
 * see whether it still belongs to the current join and to a living manager. Whether the microphone
 * sends depends on two flags: the lesson's permission and the pupil's switch.
 */
#include "classroom/video/ZDRAgoraManager.h"

#include "classroom/ZDRClassroomSettings.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/video/ZDRAgoraManagerDelegate.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "platform/AppPaths.h"
#include "base/net/ZDRServiceConfig.h"

#include <QDebug>
#include <QDir>

using namespace Qt::StringLiterals;

namespace {
// A function-local static, so the slot exists on first use; resetForTesting empties it and the
// next defaultManager call builds a new manager.
std::unique_ptr<ZDRAgoraManager> &sharedSlot()
{
    static std::unique_ptr<ZDRAgoraManager> manager;
    return manager;
}
constexpr int kChannelProfileCommunication = 0;
constexpr int kVideoProfile = 20;
} // namespace

ZDRAgoraManagerDelegate::~ZDRAgoraManagerDelegate()
{
    // Reads the slot directly rather than calling defaultManager, so a delegate being destroyed
    // never creates an engine. It clears the pointer only if it is the current delegate, so the
    // manager never calls into a destroyed object.
    if (auto &m = sharedSlot(); m && m->delegate() == this)
        m->setDelegate(nullptr);
}

ZDRAgoraManager *ZDRAgoraManager::defaultManager()
{
    auto &slot = sharedSlot();
    if (!slot) {
        slot.reset(new ZDRAgoraManager);
        // Runs only on the call that created the manager, so the engine is created and configured
        // once per manager.
        slot->setup();
    }
    return slot.get();
}

void ZDRAgoraManager::resetForTesting() { sharedSlot().reset(); }

ZDRAgoraManager::ZDRAgoraManager() = default;

ZDRAgoraManager::~ZDRAgoraManager()
{
    *m_alive = false;
    // With the alive flag cleared and the engine detached, neither a pending join block nor an
    // engine callback reaches this object after destruction.
    if (m_engine)
        m_engine->setDelegate(nullptr);
}

void ZDRAgoraManager::setup() { prepareAgora(); }

QString ZDRAgoraManager::kitLogFilePath()
{
    return QDir(platform::AppPaths::documentsDir()).filePath(u"com.agora.CacheLogs/agorasdk.log"_s);
}

void ZDRAgoraManager::prepareAgora()
{
    // This manager is passed as the engine's delegate, which routes every engine callback to the
    // overrides below.
    m_engine = platform::RtcEngine::create(zdr::classroom::agoraAppId(), this);
    m_engine->enableVideo();
    m_engine->setChannelProfile(kChannelProfileCommunication);
    m_engine->setLogFile(kitLogFilePath());
    m_engine->setVideoProfile(kVideoProfile, false);
}

platform::RtcMediaOptions ZDRAgoraManager::mediaOptions()
{
    platform::RtcMediaOptions options;
    options.serverUrl = QUrl(zdr::service::avServerURL());
    // Each configured ICE server is copied field by field (url, username, credential) into the
    // options.
    for (const zdr::service::IceServer &server : zdr::service::avIceServers())
        options.iceServers.append({server.url, server.username, server.credential});
    // Only the exact value "1" switches to the test pattern; any other value keeps the default
    // sources.
    if (qEnvironmentVariable("ZDR_AV_TEST_SOURCES") == u"1"_s)
        options.sources = platform::RtcMediaOptions::Sources::TestPattern;
    return options;
}

std::shared_ptr<ZDRWBConnectionInfoModel> ZDRAgoraManager::connectionModel() const
{
    return ZDRWBSocketManager::ZDRWBSocketManagerInstance()->mConnInfo();
}

void ZDRAgoraManager::appendLogString(const QString &text) { qDebug().noquote() << (u"customLog:"_s + text); }

void ZDRAgoraManager::joinAgora(const QString &channelName, std::function<void()> completion)
{
    appendLogString(u"准备接入声网"_s);
    if (channelName.isEmpty()) {
        appendLogString(u"no channel name!"_s);
        return;
    }
    // A second join does not rejoin. It re-sends "ready" so the server still gets it. Neither this
    // path nor the empty-name path calls the completion.
    if (m_isJoinedAgora) {
        appendLogString(u"join channel already,  leave first!"_s);
        ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicSendReady();
        return;
    }
    appendLogString(u"join Channel begin"_s);
    const auto record = connectionModel();
    // With no connection record the engine is given uid 0.
    const quint64 uid = record ? quint64(record->ownId) : 0;
    std::weak_ptr<bool> alive = m_alive;
    // For example, a join captures generation 3. If leaveAgora raises the counter to 4 before the
    // engine answers, the block sees 3 != 4 and drops the answer.
    const quint64 generation = ++m_joinGeneration;
    // Read at every join: the service's address may change between lessons of one run (tests).
    m_engine->setMediaOptions(mediaOptions());
    m_engine->joinChannel(QString(), channelName, QString(), uid,
                          [this, alive, generation, completion](const QString &channel, quint64 joinedUid, int elapsed) {
                              // Checked first because the block captures a raw this, which is only
                              // valid while the flag is alive.
                              if (alive.expired())
                                  return;
                              // The pupil left before the kit answered: "ready" would go to a
                              // lesson that is over, or into the next lesson's connection.
                              if (generation != m_joinGeneration) {
                                  appendLogString(u"stale join ignored: "_s + channel);
                                  return;
                              }
                              // Must come before muteSettings(true), which returns early while not
                              // joined; otherwise the microphone would not be muted after the
                              // join.
                              m_isJoinedAgora = true;
                              appendLogString(u"joined channel: %1 uid %2 elapsed %3 ms"_s.arg(channel)
                                                  .arg(quint32(joinedUid))
                                                  .arg(elapsed));
                              ZDRWBSocketManager::ZDRWBSocketManagerInstance()->LogicSendReady();
                              muteSettings(true);
                              if (completion)
                                  completion();
                          });
}

void ZDRAgoraManager::leaveAgora()
{
    // Raising the counter here makes any join still in flight stale.
    ++m_joinGeneration;
    m_engine->stopPreview();
    m_engine->leaveChannel();
    m_isJoinedAgora = false;
    m_micAllowed = false;
    m_micSwitchOn = true;
}

void ZDRAgoraManager::muteSettings(bool mute)
{
    if (!m_isJoinedAgora) {
        appendLogString(u"not in channel!"_s);
        return;
    }
    m_micAllowed = !mute;
    // The mute comes from both flags together. For example, if the lesson allows sound but the
    // switch is off, microphoneOpen() is false and the stream stays muted.
    m_engine->muteLocalAudioStream(!microphoneOpen());
}

void ZDRAgoraManager::setMicrophoneSwitch(bool on)
{
    m_micSwitchOn = on;
    // Unlike muteSettings, this applies even outside a channel, because it does not check the
    // joined state.
    m_engine->muteLocalAudioStream(!microphoneOpen());
}

bool ZDRAgoraManager::isTeacher(quint64 uid) const
{
    const auto record = connectionModel();
    // Returns false when there is no record. The uid is compared as a signed value against
    // teacherId.
    return record && qint64(uid) == record->teacherId;
}

void ZDRAgoraManager::didJoinChannel(const QString &, quint64 uid, int elapsedMs)
{
    appendLogString(u"user %1 didJoinChannel:elapsed :%2 ms"_s.arg(quint32(uid)).arg(elapsedMs));
}

void ZDRAgoraManager::didRejoinChannel(const QString &, quint64 uid, int elapsedMs)
{
    appendLogString(u"user %1 didRejoinChannel:elapsed :%2 ms"_s.arg(quint32(uid)).arg(elapsedMs));
}

void ZDRAgoraManager::didOccurError(qint64 code)
{
    appendLogString(u"error code: %1"_s.arg(code));
    if (m_delegate)
        m_delegate->agoraManagerJoinAgoraFailed(this, code);
}

void ZDRAgoraManager::audioQualityOfUid(quint64 uid, int, int delayMs, int lost)
{
    appendLogString(u"user %1 delay %2 lost %3"_s.arg(quint32(uid)).arg(delayMs).arg(lost));
}

void ZDRAgoraManager::didLeaveChannel() { appendLogString(u"didLeaveChannelWithStats\n"_s); }

void ZDRAgoraManager::networkQuality(quint64 uid, unsigned txQuality, unsigned rxQuality)
{
    appendLogString(u"networkQuality userid = %1 , txQuality = %2, txQuality = %3"_s.arg(uid).arg(txQuality).arg(rxQuality));
    // Only the uid-0 report is forwarded, and the delegate treats it as the local user's network.
    // Reports for other users are only logged.
    if (uid == 0 && m_delegate)
        m_delegate->agoraManagerNetworkQuality(this, txQuality, rxQuality);
}

void ZDRAgoraManager::firstLocalVideoFrame(QSize size, int)
{
    appendLogString(u" firstLocalVideoFrameWithSize"_s);
    if (m_delegate)
        m_delegate->agoraManagerReceivedFirstLocalVideo(this, size);
}

void ZDRAgoraManager::firstRemoteVideoDecoded(quint64 uid, QSize size, int elapsedMs)
{
    appendLogString(u"user %1 firstRemoteVideoDecodedOfUid: %2 ms"_s.arg(quint32(uid)).arg(elapsedMs));
    // Only the teacher's first picture reaches the delegate; other users' pictures are logged
    // only.
    if (isTeacher(uid) && m_delegate)
        m_delegate->agoraManagerReceivedFirstRemoteVideo(this, uid, size);
}

void ZDRAgoraManager::didJoinedOfUid(quint64 uid, int elapsedMs)
{
    appendLogString(u"user %1 joined in %2 ms"_s.arg(quint32(uid)).arg(elapsedMs));
}

void ZDRAgoraManager::didOfflineOfUid(quint64 uid, unsigned reason)
{
    appendLogString(u"user %1 offline"_s.arg(quint32(uid)));
    if (isTeacher(uid) && m_delegate)
        m_delegate->agoraManagerTeacherDidOffline(this, reason);
}

void ZDRAgoraManager::didAudioMuted(bool muted, quint64 uid)
{
    appendLogString(u"user %1 audio %2"_s.arg(quint32(uid)).arg(muted ? u"muted"_s : u"unmuted"_s));
}

void ZDRAgoraManager::didVideoMuted(bool muted, quint64 uid)
{
    appendLogString(u"user %1 video %2"_s.arg(quint32(uid)).arg(muted ? u"muted"_s : u"unmuted"_s));
    // A mute event arrives at the delegate as enabled = !muted, through the same method as
    // didVideoEnabled.
    if (isTeacher(uid) && m_delegate)
        m_delegate->agoraManagerDidVideoEnabled(this, !muted, uid);
}

void ZDRAgoraManager::localDeviceUnavailable(platform::RtcDevice device)
{
    static const char *const names[] = {"camera", "microphone", "speaker"};
    // The table is indexed by the enum's integer value, so it assumes the enum's values run 0 to 2
    // in this order.
    appendLogString(u"no %1"_s.arg(QLatin1String(names[int(device)])));
    if (m_delegate)
        m_delegate->agoraManagerDeviceUnavailable(this, device);
}

void ZDRAgoraManager::mediaConnectionFailed(bool failed)
{
    appendLogString(failed ? u"media connection failed on every path"_s : u"media connected"_s);
    // Both outcomes are forwarded, so the delegate can clear its notice once media connects.
    if (m_delegate)
        m_delegate->agoraManagerMediaConnectionFailed(this, failed);
}

void ZDRAgoraManager::didVideoEnabled(bool enabled, quint64 uid)
{
    appendLogString(u"user %1 didVideoEnabled:%2"_s.arg(quint32(uid)).arg(enabled ? u"YES"_s : u"NO"_s));
    // Only the teacher's video state is forwarded; other users' changes are logged only.
    if (isTeacher(uid) && m_delegate)
        m_delegate->agoraManagerDidVideoEnabled(this, enabled, uid);
}
