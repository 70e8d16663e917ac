#pragma once

// The second audio/video kit's room, as the classroom's alternative video path uses it: log into a
// room, publish the own camera and microphone, play others' streams into render surfaces. No such
// kit exists on this platform: the local room logs in at once (from the event loop), finds no
// stream and publishes nowhere. The path that uses it is never selected.
//
// Main thread only.

#include "platform/RtcEngine.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

// The play statistics of a stream, by value.
struct LiveRoomPlayQuality
{
    double fps = 0;
    double kbps = 0;        // video kbit/s
    double audioKbps = 0;   // audio kbit/s
    int rttMs = 0;
    int pktLostRate = 0;    // 0..255
};

class LiveRoomDelegate
{
public:
    virtual ~LiveRoomDelegate() = default;
    // 2001 streams added, 2002 streams removed.
    virtual void onStreamUpdated(int type, const QStringList &streamIds, const QString &roomId) { Q_UNUSED(type); Q_UNUSED(streamIds); Q_UNUSED(roomId); }
    virtual void onCaptureVideoSizeChanged(QSize size, int channelIndex) { Q_UNUSED(size); Q_UNUSED(channelIndex); }
    virtual void onJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName, const QString &roomId) { Q_UNUSED(seq); Q_UNUSED(fromUserId); Q_UNUSED(fromUserName); Q_UNUSED(roomId); }
    virtual void onInviteJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName, const QString &roomId) { Q_UNUSED(seq); Q_UNUSED(fromUserId); Q_UNUSED(fromUserName); Q_UNUSED(roomId); }
    virtual void onEndJoinLiveCommand(const QString &fromUserId, const QString &fromUserName, const QString &roomId) { Q_UNUSED(fromUserId); Q_UNUSED(fromUserName); Q_UNUSED(roomId); }
    virtual void onPlayQualityUpdate(const QString &streamId, const LiveRoomPlayQuality &quality) { Q_UNUSED(streamId); Q_UNUSED(quality); }
};

class LiveRoomApi
{
public:
    using LoginCompletion = std::function<void(int errorCode, const QStringList &streamIds)>;

    virtual ~LiveRoomApi() = default;
    // Null without signature data.
    static std::unique_ptr<LiveRoomApi> create(quint32 appId, const QByteArray &appSignature, bool testEnvironment,
                                               const QString &userId, const QString &userName);

    virtual void setDelegate(LiveRoomDelegate *delegate) = 0;
    virtual bool loginRoom(const QString &roomId, int role, LoginCompletion completion) = 0;
    virtual bool logoutRoom() = 0;
    virtual bool requestJoinLive(std::function<void(int result)> completion) = 0;
    virtual bool respondJoinLiveReq(int seq, int result) = 0;
    virtual bool respondInviteJoinLiveReq(int seq, int result) = 0;
    virtual bool startPlayingStream(const QString &streamId, RtcRenderSurface *view) = 0;
    virtual bool setViewMode(int mode, const QString &streamId) = 0;
    virtual bool stopPlayingStream(const QString &streamId) = 0;
    virtual bool setAVConfigPreset(int preset) = 0;
    virtual bool setFrontCam(bool front) = 0;
    virtual bool enableMic(bool on) = 0;
    virtual bool enableCamera(bool on) = 0;
    virtual bool enableSpeaker(bool on) = 0;
    virtual bool enableBeautifying(int feature) = 0;
    virtual bool setPreviewView(RtcRenderSurface *view) = 0;
    virtual bool startPreview() = 0;
    virtual bool stopPreview() = 0;
    virtual bool setPreviewViewMode(int mode) = 0;
    virtual bool setAudioChannelCount(int count) = 0;
    virtual bool startPublishing(const QString &streamId, const QString &title, int flag) = 0;
    virtual bool stopPublishing() = 0;
    virtual bool enableTrafficControl(bool enable, int properties) = 0;
};

} // namespace platform
