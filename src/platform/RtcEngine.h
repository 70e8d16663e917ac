#pragma once

// The real-time audio/video channel of a lesson, as the classroom uses it: one engine per process
// that joins a named channel as a numeric user, mutes and unmutes the own streams, renders the own
// camera and the others' video into render surfaces and reports what happens through one delegate.
//
// There is no vendor kit on this platform. The local engine joins "channels" on this machine only:
// it reports the join (and runs the join block) from the event loop. It has no camera: it renders
// no picture and reports no first local frame, and no remote user ever appears. Tests install a fake (setFactoryForTesting) that records every call
// and lets the test raise any callback.
//
// Main thread only: every callback and the join block run on the main thread, never inside the
// call that caused them.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

// Where the engine draws a user's video. Implemented by the video tiles' render surfaces.
class RtcRenderSurface
{
public:
    virtual ~RtcRenderSurface() = default;
    // A new picture for the surface; a null image clears it.
    virtual void renderFrame(const QImage &frame) = 0;
};

// The binding record of one tile: which user's video goes into which surface, and how.
struct RtcVideoCanvas
{
    RtcRenderSurface *view = nullptr; // not owned; unbind before the surface goes away
    int renderMode = 2;
    quint64 uid = 0;
};

class RtcEngineDelegate
{
public:
    virtual ~RtcEngineDelegate() = default;
    virtual void didJoinChannel(const QString &channel, quint64 uid, int elapsedMs) { Q_UNUSED(channel); Q_UNUSED(uid); Q_UNUSED(elapsedMs); }
    virtual void didRejoinChannel(const QString &channel, quint64 uid, int elapsedMs) { Q_UNUSED(channel); Q_UNUSED(uid); Q_UNUSED(elapsedMs); }
    virtual void didOccurError(qint64 code) { Q_UNUSED(code); }
    virtual void audioQualityOfUid(quint64 uid, int quality, int delayMs, int lost) { Q_UNUSED(uid); Q_UNUSED(quality); Q_UNUSED(delayMs); Q_UNUSED(lost); }
    virtual void didLeaveChannel() {}
    // Ratings: higher is worse; uid 0 is the local user.
    virtual void networkQuality(quint64 uid, unsigned txQuality, unsigned rxQuality) { Q_UNUSED(uid); Q_UNUSED(txQuality); Q_UNUSED(rxQuality); }
    virtual void firstLocalVideoFrame(QSize size, int elapsedMs) { Q_UNUSED(size); Q_UNUSED(elapsedMs); }
    virtual void firstRemoteVideoDecoded(quint64 uid, QSize size, int elapsedMs) { Q_UNUSED(uid); Q_UNUSED(size); Q_UNUSED(elapsedMs); }
    virtual void didJoinedOfUid(quint64 uid, int elapsedMs) { Q_UNUSED(uid); Q_UNUSED(elapsedMs); }
    virtual void didOfflineOfUid(quint64 uid, unsigned reason) { Q_UNUSED(uid); Q_UNUSED(reason); }
    virtual void didAudioMuted(bool muted, quint64 uid) { Q_UNUSED(muted); Q_UNUSED(uid); }
    virtual void didVideoMuted(bool muted, quint64 uid) { Q_UNUSED(muted); Q_UNUSED(uid); }
    virtual void didVideoEnabled(bool enabled, quint64 uid) { Q_UNUSED(enabled); Q_UNUSED(uid); }
};

class RtcEngine
{
public:
    using JoinSuccess = std::function<void(const QString &channel, quint64 uid, int elapsedMs)>;
    using Factory = std::function<std::unique_ptr<RtcEngine>(const QString &appId, RtcEngineDelegate *delegate)>;

    virtual ~RtcEngine() = default;

    // The engine for the application id, reporting to the delegate (not owned; it must outlive the
    // engine or be cleared with setDelegate(nullptr)).
    static std::unique_ptr<RtcEngine> create(const QString &appId, RtcEngineDelegate *delegate);
    // Tests: the next create() calls the factory; an empty factory restores the local engine.
    static void setFactoryForTesting(Factory factory);

    virtual void setDelegate(RtcEngineDelegate *delegate) = 0;
    // Every call answers 0 on success, a negative value otherwise; callers may ignore it.
    virtual int enableVideo() = 0;
    virtual int setChannelProfile(int profile) = 0;
    virtual int setLogFile(const QString &path) = 0;
    virtual int setVideoProfile(int profile, bool swapWidthAndHeight) = 0;
    // The join block runs once, on the main thread, when the channel has been joined.
    virtual int joinChannel(const QString &token, const QString &channel, const QString &info, quint64 uid,
                            JoinSuccess joinSuccess) = 0;
    virtual int leaveChannel() = 0;
    virtual int muteLocalAudioStream(bool mute) = 0;
    virtual int muteAllRemoteAudioStreams(bool mute) = 0;
    virtual int muteLocalVideoStream(bool mute) = 0;
    // nullptr unbinds.
    virtual int setupLocalVideo(const RtcVideoCanvas *canvas) = 0;
    virtual int setupRemoteVideo(const RtcVideoCanvas *canvas) = 0;
    virtual int startPreview() = 0;
    virtual int stopPreview() = 0;
};

// An engine that records its calls, for tests. Callbacks are raised by the test through
// delegate(); joinChannel keeps the join block until completeJoin().
class FakeRtcEngine : public RtcEngine
{
public:
    explicit FakeRtcEngine(RtcEngineDelegate *delegate = nullptr) : m_delegate(delegate) {}

    void setDelegate(RtcEngineDelegate *delegate) override { m_delegate = delegate; }
    RtcEngineDelegate *delegate() const { return m_delegate; }
    int enableVideo() override { return record(QStringLiteral("enableVideo")); }
    int setChannelProfile(int p) override { return record(QStringLiteral("setChannelProfile:%1").arg(p)); }
    int setLogFile(const QString &path) override { logFile = path; return record(QStringLiteral("setLogFile")); }
    int setVideoProfile(int p, bool swap) override { return record(QStringLiteral("setVideoProfile:%1:%2").arg(p).arg(swap)); }
    int joinChannel(const QString &token, const QString &channel, const QString &info, quint64 uid,
                    JoinSuccess joinSuccess) override;
    int leaveChannel() override { return record(QStringLiteral("leaveChannel")); }
    int muteLocalAudioStream(bool m) override { return record(QStringLiteral("muteLocalAudioStream:%1").arg(m)); }
    int muteAllRemoteAudioStreams(bool m) override { return record(QStringLiteral("muteAllRemoteAudioStreams:%1").arg(m)); }
    int muteLocalVideoStream(bool m) override { return record(QStringLiteral("muteLocalVideoStream:%1").arg(m)); }
    int setupLocalVideo(const RtcVideoCanvas *canvas) override;
    int setupRemoteVideo(const RtcVideoCanvas *canvas) override;
    int startPreview() override { return record(QStringLiteral("startPreview")); }
    int stopPreview() override { return record(QStringLiteral("stopPreview")); }

    // Runs the kept join block as the kit would once the join has succeeded.
    void completeJoin(int elapsedMs = 10);

    QStringList calls;
    QString logFile;
    QString joinedChannel;
    quint64 joinedUid = 0;
    RtcVideoCanvas localCanvas;  // the last canvas bound (view null after an unbind)
    RtcVideoCanvas remoteCanvas;

private:
    int record(const QString &call)
    {
        calls << call;
        return 0;
    }
    RtcEngineDelegate *m_delegate = nullptr;
    JoinSuccess m_pendingJoin;
};

} // namespace platform
