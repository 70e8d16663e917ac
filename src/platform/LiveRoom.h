#pragma once

// The second audio/video kit's room, as the classroom's alternative video path uses it: the kit's
// process-wide set-up, then one room object that logs into a room, publishes the own camera and
// microphone, plays others' streams into render surfaces and reports through three delegates
// (room, publisher, player).
//
// No such kit exists on this platform. The process-wide settings are kept (and can be read back),
// the local room logs in at once (from the event loop), finds no stream and publishes nowhere. The
// path that uses it is never selected. Tests install a fake room (setFactoryForTesting) that
// records every call, in order with the process-wide set-up calls, and lets the test raise any
// callback.
//
// Main thread only.

#include "platform/RtcEngine.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace platform {

// One stream of a room.
struct LiveRoomStream
{
    QString userID;
    QString userName;
    QString streamID;
    QString extraInfo;
};

// The play statistics of a stream, by value.
struct LiveRoomPlayQuality
{
    double fps = 0;
    double vdjFps = 0;
    double vdecFps = 0;
    double vrndFps = 0;
    double kbps = 0;        // video kbit/s
    double afps = 0;
    double adjFps = 0;
    double adecFps = 0;
    double arndFps = 0;
    double akbps = 0;       // audio kbit/s
    int rtt = 0;            // ms
    int pktLostRate = 0;    // 0..255
    int quality = 0;
};

// The publish statistics of the own stream, by value.
struct LiveRoomPublishQuality
{
    double fps = 0;
    double kbps = 0;
    double akbps = 0;
    int rtt = 0;
    int pktLostRate = 0;
    int quality = 0;
};

// Stream update types.
inline constexpr int kLiveRoomStreamAdded = 2001;
inline constexpr int kLiveRoomStreamDeleted = 2002;

class LiveRoomRoomDelegate
{
public:
    virtual ~LiveRoomRoomDelegate() = default;
    virtual void onKickOut(int reason, const QString &roomID) { Q_UNUSED(reason); Q_UNUSED(roomID); }
    virtual void onDisconnect(int errorCode, const QString &roomID) { Q_UNUSED(errorCode); Q_UNUSED(roomID); }
    virtual void onReconnect(int errorCode, const QString &roomID) { Q_UNUSED(errorCode); Q_UNUSED(roomID); }
    virtual void onTempBroken(int errorCode, const QString &roomID) { Q_UNUSED(errorCode); Q_UNUSED(roomID); }
    virtual void onStreamUpdated(int type, const QList<LiveRoomStream> &streams, const QString &roomID) { Q_UNUSED(type); Q_UNUSED(streams); Q_UNUSED(roomID); }
    virtual void onStreamExtraInfoUpdated(const QList<LiveRoomStream> &streams, const QString &roomID) { Q_UNUSED(streams); Q_UNUSED(roomID); }
    virtual void onReceiveCustomCommand(const QString &fromUserID, const QString &fromUserName, const QString &content,
                                        const QString &roomID)
    {
        Q_UNUSED(fromUserID); Q_UNUSED(fromUserName); Q_UNUSED(content); Q_UNUSED(roomID);
    }
};

class LiveRoomPublisherDelegate
{
public:
    virtual ~LiveRoomPublisherDelegate() = default;
    virtual void onPublishStateUpdate(int stateCode, const QString &streamID, const QVariantMap &streamInfo) { Q_UNUSED(stateCode); Q_UNUSED(streamID); Q_UNUSED(streamInfo); }
    virtual void onJoinLiveRequest(int seq, const QString &fromUserID, const QString &fromUserName, const QString &roomID)
    {
        Q_UNUSED(seq); Q_UNUSED(fromUserID); Q_UNUSED(fromUserName); Q_UNUSED(roomID);
    }
    virtual void onPublishQualityUpdate(const QString &streamID, const LiveRoomPublishQuality &quality) { Q_UNUSED(streamID); Q_UNUSED(quality); }
    virtual void onCaptureVideoSizeChangedTo(QSize size) { Q_UNUSED(size); }
    virtual void onCaptureVideoSizeChangedTo(QSize size, int channelIndex) { Q_UNUSED(size); Q_UNUSED(channelIndex); }
    virtual void onMixStreamConfigUpdate(int errorCode, const QString &mixStream, const QVariantMap &streamInfo) { Q_UNUSED(errorCode); Q_UNUSED(mixStream); Q_UNUSED(streamInfo); }
    // The auxiliary audio the kit mixes in: the delegate may fill the buffer and set its length,
    // sample rate and channel count.
    virtual void onAuxCallback(void *data, int *dataLen, int *sampleRate, int *channelCount) { Q_UNUSED(data); Q_UNUSED(dataLen); Q_UNUSED(sampleRate); Q_UNUSED(channelCount); }
};

class LiveRoomPlayerDelegate
{
public:
    virtual ~LiveRoomPlayerDelegate() = default;
    virtual void onPlayStateUpdate(int stateCode, const QString &streamID) { Q_UNUSED(stateCode); Q_UNUSED(streamID); }
    virtual void onPlayQualityUpate(const QString &streamID, const LiveRoomPlayQuality &quality) { Q_UNUSED(streamID); Q_UNUSED(quality); }
    virtual void onInviteJoinLiveRequest(int seq, const QString &fromUserID, const QString &fromUserName, const QString &roomID)
    {
        Q_UNUSED(seq); Q_UNUSED(fromUserID); Q_UNUSED(fromUserName); Q_UNUSED(roomID);
    }
    virtual void onEndJoinLiveCommad(const QString &fromUserID, const QString &userName, const QString &roomID)
    {
        Q_UNUSED(fromUserID); Q_UNUSED(userName); Q_UNUSED(roomID);
    }
    virtual void onVideoSizeChangedTo(QSize size, const QString &streamID) { Q_UNUSED(size); Q_UNUSED(streamID); }
};

// The kit's process-wide settings, made before and around the creation of the room object.
struct LiveRoomKitSettings
{
    bool useTestEnv = false;
    bool externalRender = false;
    QString userID;
    QString userName;
    bool hardwareDecoder = false;
    bool hardwareEncoder = false;
};

class LiveRoomApi
{
public:
    using LoginCompletion = std::function<void(int errorCode, const QList<LiveRoomStream> &streams)>;
    using InitCompletion = std::function<void(int errorCode)>;
    using Factory = std::function<std::unique_ptr<LiveRoomApi>(quint32 appID, const QByteArray &appSignature)>;

    virtual ~LiveRoomApi() = default;

    // --- process-wide set-up
    static void setUseTestEnv(bool useTestEnv);
    static void enableExternalRender(bool enable);
    static void setUserID(const QString &userID, const QString &userName);
    static void requireHardwareDecoder(bool require);
    static void requireHardwareEncoder(bool require);
    static LiveRoomKitSettings kitSettings();
    // The room object for the application credentials; null without signature data.
    static std::unique_ptr<LiveRoomApi> initWithAppID(quint32 appID, const QByteArray &appSignature,
                                                      InitCompletion completion);

    // --- tests
    // The next initWithAppID calls the factory (after the signature check); an empty factory
    // restores the local room.
    static void setFactoryForTesting(Factory factory);
    // The process-wide calls above and a fake room's calls, in the order they were made.
    static QStringList &callsForTesting();
    static void resetForTesting();

    // --- the room object
    virtual void setRoomDelegate(LiveRoomRoomDelegate *delegate) = 0;
    virtual void setPublisherDelegate(LiveRoomPublisherDelegate *delegate) = 0;
    virtual void setPlayerDelegate(LiveRoomPlayerDelegate *delegate) = 0;
    virtual bool enableTrafficControl(bool enable, int properties) = 0;
    virtual bool loginRoom(const QString &roomID, int role, LoginCompletion completion) = 0;
    virtual bool logoutRoom() = 0;
    virtual bool requestJoinLive(std::function<void(int result)> completion) = 0;
    virtual bool respondJoinLiveReq(int seq, int result) = 0;
    virtual bool respondInviteJoinLiveReq(int seq, int result) = 0;
    virtual bool startPlayingStream(const QString &streamID, RtcRenderSurface *view) = 0;
    virtual bool setViewMode(int mode, const QString &streamID) = 0;
    virtual bool stopPlayingStream(const QString &streamID) = 0;
    // setAVConfig: with the kit's preset configuration of that number.
    virtual bool setAVConfigPreset(int preset) = 0;
    virtual bool setFrontCam(bool front) = 0;
    virtual bool enableMic(bool on) = 0;
    virtual bool enableCamera(bool on) = 0;
    virtual bool enableSpeaker(bool on) = 0;
    virtual bool enableBeautifying(int feature) = 0;
    // nullptr unbinds.
    virtual bool setPreviewView(RtcRenderSurface *view) = 0;
    virtual bool startPreview() = 0;
    virtual bool stopPreview() = 0;
    virtual bool setPreviewViewMode(int mode) = 0;
    virtual bool setAudioChannelCount(int count) = 0;
    virtual bool startPublishing(const QString &streamID, const QString &title, int flag) = 0;
    virtual bool stopPublishing() = 0;
};

// A room that records its calls (into LiveRoomApi::callsForTesting()), for tests. Callbacks are
// raised by the test through the three delegates; loginRoom and requestJoinLive keep their blocks
// until completeLogin() and completeJoinLive().
class FakeLiveRoomApi : public LiveRoomApi
{
public:
    void setRoomDelegate(LiveRoomRoomDelegate *d) override { m_room = d; record(QStringLiteral("setRoomDelegate")); }
    void setPublisherDelegate(LiveRoomPublisherDelegate *d) override { m_publisher = d; record(QStringLiteral("setPublisherDelegate")); }
    void setPlayerDelegate(LiveRoomPlayerDelegate *d) override { m_player = d; record(QStringLiteral("setPlayerDelegate")); }
    LiveRoomRoomDelegate *roomDelegate() const { return m_room; }
    LiveRoomPublisherDelegate *publisherDelegate() const { return m_publisher; }
    LiveRoomPlayerDelegate *playerDelegate() const { return m_player; }

    bool enableTrafficControl(bool e, int p) override { return record(QStringLiteral("enableTrafficControl:%1:%2").arg(e).arg(p)); }
    bool loginRoom(const QString &roomID, int role, LoginCompletion completion) override;
    bool logoutRoom() override { return record(QStringLiteral("logoutRoom")); }
    bool requestJoinLive(std::function<void(int)> completion) override;
    bool respondJoinLiveReq(int seq, int r) override { return record(QStringLiteral("respondJoinLiveReq:%1:%2").arg(seq).arg(r)); }
    bool respondInviteJoinLiveReq(int seq, int r) override { return record(QStringLiteral("respondInviteJoinLiveReq:%1:%2").arg(seq).arg(r)); }
    bool startPlayingStream(const QString &streamID, RtcRenderSurface *view) override;
    bool setViewMode(int mode, const QString &streamID) override { return record(QStringLiteral("setViewMode:%1:%2").arg(mode).arg(streamID)); }
    bool stopPlayingStream(const QString &streamID) override { return record(QStringLiteral("stopPlayingStream:%1").arg(streamID)); }
    bool setAVConfigPreset(int preset) override { return record(QStringLiteral("setAVConfig:%1").arg(preset)); }
    bool setFrontCam(bool f) override { return record(QStringLiteral("setFrontCam:%1").arg(f)); }
    bool enableMic(bool on) override { return record(QStringLiteral("enableMic:%1").arg(on)); }
    bool enableCamera(bool on) override { return record(QStringLiteral("enableCamera:%1").arg(on)); }
    bool enableSpeaker(bool on) override { return record(QStringLiteral("enableSpeaker:%1").arg(on)); }
    bool enableBeautifying(int feature) override { return record(QStringLiteral("enableBeautifying:%1").arg(feature)); }
    bool setPreviewView(RtcRenderSurface *view) override;
    bool startPreview() override { return record(QStringLiteral("startPreview")); }
    bool stopPreview() override { return record(QStringLiteral("stopPreview")); }
    bool setPreviewViewMode(int mode) override { return record(QStringLiteral("setPreviewViewMode:%1").arg(mode)); }
    bool setAudioChannelCount(int count) override { return record(QStringLiteral("setAudioChannelCount:%1").arg(count)); }
    bool startPublishing(const QString &streamID, const QString &title, int flag) override
    {
        return record(QStringLiteral("startPublishing:%1:%2:%3").arg(streamID, title).arg(flag));
    }
    bool stopPublishing() override { return record(QStringLiteral("stopPublishing")); }

    // Runs the kept login block as the kit would with the login's outcome.
    void completeLogin(int errorCode, const QList<LiveRoomStream> &streams);
    void completeJoinLive(int result);

    QString loggedInRoom;
    int loginRole = -1;
    RtcRenderSurface *playView = nullptr;    // the surface of the last startPlayingStream
    RtcRenderSurface *previewView = nullptr; // the current preview surface

private:
    bool record(const QString &call);
    LiveRoomRoomDelegate *m_room = nullptr;
    LiveRoomPublisherDelegate *m_publisher = nullptr;
    LiveRoomPlayerDelegate *m_player = nullptr;
    LoginCompletion m_pendingLogin;
    std::function<void(int)> m_pendingJoinLive;
};

} // namespace platform
