#pragma once

// The real-time audio/video channel of a lesson, as the classroom uses it: an engine that joins a
// named channel as a numeric user, mutes and unmutes the own streams, renders the own camera and
// the others' video into render surfaces and reports what happens through one delegate.
//
// There is no vendor kit on this platform. Two engines stand behind create():
// - The media engine (built with ZDR_MEDIA): GStreamer's webrtcbin against a WebRTC selective
//   forwarding server (a Janus VideoRoom reached over its WebSocket transport) named by
//   RtcMediaOptions::serverUrl. It publishes the camera and the microphone (or test sources),
//   subscribes to everybody else in the room and reports as the delegate below says.
// - The local engine, when there is no server address, when the build has no media engine, or
//   when GStreamer or one of its plugins is missing (one log line says which): it reports the join
//   (and runs the join block) from the event loop, renders no picture, reports no first local
//   frame, and no remote user ever appears.
// Tests install a fake (setFactoryForTesting) that records every call and lets the test raise any
// callback. Several engines may live in one process (a test's pupil and teacher).
//
// Main thread only: every callback and the join block run on the main thread, never inside the
// call that caused them.
//
// How the media engine maps the calls onto the server (so that any other client in the room, the
// development service's teacher among them, can follow the same conventions):
// - channel: the VideoRoom room, a text id (the server runs with string_ids); uid: the participant
//   id, the uid's decimal text. join = create a session, attach the VideoRoom plugin, join as a
//   publisher; every other publisher of the room is subscribed to (one subscription each,
//   autoupdate off) and reported as a remote user.
// - The mute convention: every published stream carries a description in the VideoRoom
//   "publish"/"configure" requests, "audio:on" or "audio:off" for the microphone, "video:on" or
//   "video:off" for the camera. A switch stops the stream at once (nothing is sent while it is
//   off, no renegotiation) and then sends "configure" with the new descriptions; the others
//   learn it from the room's "publishers" event. A publisher without a video stream (no camera)
//   has its video disabled. Descriptions other than these four leave the stream's state as it is.
// - Remote users: "publishers" (joined), "leaving" / "unpublished" (offline, reason
//   kRtcUserOfflineQuit), "kicked" or a lost session of the own (offline, kRtcUserOfflineDropped).
// - The connection to the server: when it drops or the server restarts, the engine tries again
//   every second with a new session and reports didRejoinChannel once back in the room.
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A STUN or TURN server of the ICE agent (URLs as WebRTC writes them: "stun:host:port",
// "turn:host:port?transport=udp|tcp", "turns:host:port?transport=tcp"); TURN needs the long-term
// credentials. The engine never logs the credential, nor a URL that carries it.
struct RtcIceServer
{
    QString url;
    QString username;
    QString credential;
    bool operator==(const RtcIceServer &) const = default;
};

// A STUN or TURN URL taken apart ("turn:127.0.0.2:3478?transport=tcp": "turn", "127.0.0.2",
// 3478, "tcp"); the port is the scheme's default (3478, or 5349 for "turns") when the URL names
// none, the transport empty when it names none. nullopt for any other text.
struct RtcIceUrl
{
    QString scheme; // "stun", "stuns", "turn" or "turns", lower case
    QString host; // without brackets
    quint16 port = 0;
    QString transport; // "udp", "tcp" or empty
};
std::optional<RtcIceUrl> parseIceUrl(const QString &url);

// What the media engine sends and where it goes. Set before joining (setMediaOptions); a change
// applies from the next join.
struct RtcMediaOptions
{
    // The server's WebSocket address ("wss://rtc.example.com/janus", "ws://127.0.0.1:8765/janus";
    // subprotocol "janus-protocol"). Empty: the local engine's behaviour (no media at all).
    // When its host is a loopback address, the engine gathers ICE candidates (over UDP and TCP) on
    // the one loopback address this machine reaches it from, and uses only ICE servers on loopback
    // hosts, so that no media packet leaves loopback; every candidate is logged.
    QUrl serverUrl;
    // The STUN and TURN servers of every publisher and subscriber connection: with them a pupil
    // whose network lets no UDP through reaches the server over TURN on TCP (or TLS). ICE-TCP
    // candidates are used wherever the server offers them.
    QList<RtcIceServer> iceServers;
    // Tests and measurements: the connections use relayed candidates only (a path through the TURN
    // server), as a network that lets nothing through directly would leave them.
    bool relayOnly = false;

    enum class Sources {
        // The camera (V4L2), the microphone and the speaker (PulseAudio), with echo
        // cancellation. A machine without a camera publishes audio only; a missing microphone or
        // speaker is reported (localDeviceUnavailable).
        Devices,
        // Development and tests only: a test pattern with a visible clock and a steady tone
        // instead of the camera and the microphone; received audio goes to the speaker when
        // there is one (its absence is only logged).
        TestPattern,
        // As TestPattern, for the scripted teacher: the tone sounds in even seconds of the wall
        // clock only, so that the other side can time its onset.
        TestTeacher,
    };
    Sources sources = Sources::Devices;

    // The receiving side's fixed jitter buffer, in milliseconds (webrtcbin's own default of 200
    // ms is far too long for a conversation).
    int jitterBufferMs = 50;
    // The camera's (or the test pattern's) picture, and the video's bit rate.
    QSize videoSize{640, 480};
    int videoFramesPerSecond = 30;
    int videoBitrateKbps = 600;
    // What the video is sent in. Lessons send VP8; the engine receives VP8, VP9 and H264 (a
    // stream in anything else, or one whose decoder is missing, is logged once and shown as video
    // off). The others are for the development service's teacher, standing in for a teacher whose
    // browser sends them.
    enum class VideoCodec { Vp8, Vp9, H264 };
    VideoCodec videoCodec = VideoCodec::Vp8;

    bool operator==(const RtcMediaOptions &) const = default;
};

// Test pictures carry a time code in their top kTimeCodeRows rows: kTimeCodeBits blocks side by
// side over the picture's width, most significant first, white for 1 and black for 0, holding the
// wall-clock time of capture in milliseconds since 1970 modulo 2^32. Both ends are on one machine,
// so the receiver's clock minus the code is the capture-to-display latency.
inline constexpr int kTimeCodeRows = 16;
inline constexpr int kTimeCodeBits = 32;
// The time code of a received picture; nullopt when the picture carries none that reads cleanly.
std::optional<quint32> readTimeCode(const QImage &picture);

// Reasons of didOfflineOfUid.
inline constexpr unsigned kRtcUserOfflineQuit = 0; // left the room (or stopped publishing)
inline constexpr unsigned kRtcUserOfflineDropped = 1; // lost: kicked, or the own connection dropped

// Error codes of didOccurError (the media engine's own; the classroom logs them).
inline constexpr qint64 kRtcErrorServerUnreachable = 2001; // no answer, refused, or the socket closed
inline constexpr qint64 kRtcErrorServerRefused = 2002; // the server answered a request with an error
inline constexpr qint64 kRtcErrorMediaFailed = 2003; // a pipeline failed (the message is logged)

// Devices of localDeviceUnavailable.
enum class RtcDevice { Camera, Microphone, Speaker };

// What an engine has received from one remote user so far (tests and measurements).
struct RtcRemoteStats
{
    quint64 videoFrames = 0; // decoded pictures
    QSize videoSize;
    QString videoEncoding; // the RTP encoding of the video received ("VP8", "VP9", "H264"); empty before
    quint64 audioSamples = 0; // decoded samples (48 kHz), also while the speaker is muted
    double audioLevel = 0; // peak of the last 100 ms of decoded audio, 0..1
    bool audioMuted = false; // as the user's stream descriptions say
    bool videoMuted = false;
};

// What an engine knows about its connections (tests: no candidate may be off loopback).
struct RtcEngineStats
{
    bool inRoom = false; // joined on the server
    QStringList localCandidates; // every ICE candidate gathered, all connections, as SDP lines
    QStringList remoteCandidates; // every candidate the server offered or answered
    // The candidate pair each connected connection uses, as "LOCAL/PROTOCOL REMOTE/PROTOCOL" with
    // the candidates' types ("host", "srflx", "prflx", "relay"): "relay/tcp host/udp" is a path
    // through the TURN server, reached over TCP. The publisher's first, then the subscriptions'.
    QStringList selectedPairs;
    // What the encoders of the running capture have put out so far (RTP packets of each kind).
    quint64 encodedVideoFrames = 0;
    quint64 encodedAudioFrames = 0;
};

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
    // The media engine's own: a device the lesson needs is missing or failed (the camera's absence
    // is reported too; the lesson then sends audio only).
    virtual void localDeviceUnavailable(RtcDevice device) { Q_UNUSED(device); }
    // The media engine's own: in the room, no media connection could be made on any path (ICE
    // failed, or found nothing within a bound) — true; false once one connects after that. The
    // engine keeps trying meanwhile.
    virtual void mediaConnectionFailed(bool failed) { Q_UNUSED(failed); }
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

    // The media engine's own additions; the defaults suit engines without media.
    virtual int setMediaOptions(const RtcMediaOptions &options) { Q_UNUSED(options); return 0; }
    virtual RtcRemoteStats remoteStats(quint64 uid) const { Q_UNUSED(uid); return {}; }
    virtual RtcEngineStats engineStats() const { return {}; }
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
    int setMediaOptions(const RtcMediaOptions &options) override
    {
        mediaOptions = options;
        return 0;
    }

    // Runs the kept join block as the kit would once the join has succeeded.
    void completeJoin(int elapsedMs = 10);

    QStringList calls;
    QString logFile;
    QString joinedChannel;
    quint64 joinedUid = 0;
    RtcVideoCanvas localCanvas;  // the last canvas bound (view null after an unbind)
    RtcVideoCanvas remoteCanvas;
    RtcMediaOptions mediaOptions; // the last set, not recorded in calls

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
