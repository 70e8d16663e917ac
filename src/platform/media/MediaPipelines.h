#pragma once

// The GStreamer half of the media engine. Every pipeline here runs on GStreamer's own threads and
// hands what the main thread needs over through a Relay (queued calls to one main-thread object);
// the main thread owns the pipeline objects and destroys them, each stopping its pipeline (which
// joins its threads) before anything its callbacks use goes.
//
//   CapturePipeline     camera or test pattern, microphone or test tone: the preview pictures and
//                       the encoded RTP (VP8, Opus) that the current publisher sends
//   PublisherPipeline   the RTP of the capture, through webrtcbin, to the server (send only)
//   SubscriberPipeline  one remote user: webrtcbin from the server, decoded pictures for the main
//                       thread, decoded audio into the playback
//   PlaybackPipeline    every subscription's audio mixed to the speaker (through the echo
//                       canceller's probe when the microphone is a real one)

#include "platform/RtcEngine.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstBuffer GstBuffer;

namespace platform::media {

// GStreamer is initialised and the plugins that the engine needs are there. The first call does
// the work and may take a second (it also makes the process's first DTLS certificate, which
// otherwise delays the first connection); prepareInBackground() does it on a worker thread.
// Returns an empty text when media can run, else one line saying why not.
QString mediaUnavailableReason();
void prepareInBackground();

// Threads the engine starts for blocking work (loading GStreamer, asking for the devices), owned
// here and joined when this goes: none outlives its owner. A thread that has finished is joined
// when the next one starts, so that they do not pile up. Its work must not touch the owner's
// thread's objects; results go back through the relay.
class OwnedThreads
{
public:
    OwnedThreads() = default;
    OwnedThreads(const OwnedThreads &) = delete;
    OwnedThreads &operator=(const OwnedThreads &) = delete;
    ~OwnedThreads();
    void start(std::function<void()> work);

private:
    struct Running
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Running> m_running;
};

// Draws the time code (RtcEngine.h) and a clock into a BGRx picture (4 bytes a pixel), as the
// test sources do; the benchmark's bare pipeline draws its pictures with it too.
void stampTestPicture(unsigned char *bgrx, int stride, int width, int height, qint64 wallClockMs);

// The devices of this machine, as GStreamer's device monitor sees them.
struct DeviceInventory
{
    bool camera = false;
    bool microphone = false;
    bool speaker = false;
    QString cameraPath; // the camera's device node (V4L2)
    bool operator==(const DeviceInventory &) const = default;
};
class Relay;

// The devices as they come and go (a camera plugged in, a headset taken off): GStreamer's device
// monitor, one for the process, started at its first use (which blocks while the device providers
// start: a worker thread's work) and kept. The rest may be called from any thread.
class DeviceWatch
{
public:
    static DeviceWatch &instance();
    DeviceInventory inventory() const;
    // `changed` runs on the relay's thread after every device that came, went or changed, for
    // as long as the returned token is kept.
    using Token = std::shared_ptr<void>;
    [[nodiscard]] Token listen(std::shared_ptr<Relay> relay, std::function<void()> changed);

private:
    DeviceWatch();
    struct Listener;
    static int onMessage(void *bus, void *message, void *self);
    typedef struct _GstDeviceMonitor GstDeviceMonitorHandle;
    GstDeviceMonitorHandle *m_monitor = nullptr;
    std::mutex m_lock;
    std::vector<std::weak_ptr<Listener>> m_listeners;
};

// Queued calls from GStreamer threads to a main-thread object; once cleared (by the owner,
// before it goes), posts are dropped.
class Relay
{
public:
    explicit Relay(QObject *target) : m_target(target) {}
    void post(std::function<void()> call);
    void clear();

private:
    std::mutex m_lock;
    QObject *m_target;
};

// One picture waiting for the main thread: a newer one replaces it (frames are dropped, never
// queued), and only one queued call is ever outstanding per slot.
class FrameSlot
{
public:
    // Streaming thread: true when the caller has to post a call that takes the picture.
    bool put(QImage picture);
    // Main thread.
    QImage take();

private:
    std::mutex m_lock;
    QImage m_picture;
    bool m_posted = false;
};

// Where a pipeline reports, on the main thread (through the relay). The engine implements it.
class PipelineObserver
{
public:
    virtual ~PipelineObserver() = default;
    virtual void pipelineFailed(const void *pipeline, const QString &why) = 0;
};

class Pipeline
{
public:
    virtual ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

protected:
    Pipeline(std::shared_ptr<Relay> relay, PipelineObserver *observer);
    // Parses the description, watches the bus. False (with the reason) when it cannot.
    bool build(const QString &description, QString *why);
    bool play(QString *why);
    void stop();
    GstElement *element(const char *name) const; // not owned; null when absent
    void post(std::function<void()> call);

    GstElement *m_pipeline = nullptr;
    std::shared_ptr<Relay> m_relay;
    PipelineObserver *m_observer;
    // Cleared when the pipeline is stopped: queued calls of an object that is gone do nothing.
    std::shared_ptr<std::atomic_bool> m_alive = std::make_shared<std::atomic_bool>(true);

private:
    static int onBusMessage(GstBus *bus, GstMessage *message, void *self);
};

// RTP into a publisher; the capture pushes, the engine points it at the current publisher.
class RtpTarget
{
public:
    ~RtpTarget();
    void set(GstElement *videoSource, GstElement *audioSource); // refs taken; nulls clear
    void pushVideo(void *buffer); // GstBuffer*, ownership taken
    void pushAudio(void *buffer);

private:
    std::mutex m_lock;
    GstElement *m_video = nullptr;
    GstElement *m_audio = nullptr;
};

struct CaptureConfig
{
    RtcMediaOptions::Sources sources = RtcMediaOptions::Sources::Devices;
    bool video = true; // a camera (or a test pattern) to send
    bool audio = true; // a microphone (or a test tone)
    QSize videoSize{640, 480};
    int fps = 30;
    int videoKbps = 600; // the start; the sender follows the connection from there (setVideoBitrate)
    RtcMediaOptions::VideoCodec videoCodec = RtcMediaOptions::VideoCodec::Vp8;
    QString echoProbeName; // Devices: the playback's echo probe; empty: no echo cancellation
    QString cameraPath; // Devices: the camera's node; empty: the default one
    // The streams' RTP sources, announced in the offers: the server tells the streams of one
    // bundled connection apart by them. Chosen when the capture is made.
    quint32 videoSsrc = 0;
    quint32 audioSsrc = 0;
};

class CapturePipeline : public Pipeline
{
public:
    static constexpr int kPreviewWidth = 320;
    static constexpr int kPreviewHeight = 240;

    CapturePipeline(const CaptureConfig &config, std::shared_ptr<Relay> relay, PipelineObserver *observer);
    ~CapturePipeline() override;
    bool start(QString *why);
    const CaptureConfig &config() const { return m_config; }

    // Main thread. Stops or resumes the stream at once (nothing reaches the encoder while off).
    void setVideoSending(bool on);
    void setAudioSending(bool on);
    void setPreviewing(bool on);
    // A key frame now; requests closer together than kMinKeyFrameIntervalMs are one request (a
    // loss makes the server and the decoder ask many times over, and every key frame is large).
    void requestKeyFrame();
    static constexpr int kMinKeyFrameIntervalMs = 200;
    // The encoder's bit rate from now on, in kbit/s.
    void setVideoBitrate(int kbps);
    RtpTarget &rtpTarget() { return m_target; }
    // RTP packets the encoders have put out since the start (any thread).
    quint64 encodedVideoPackets() const { return m_videoPackets; }
    quint64 encodedAudioPackets() const { return m_audioPackets; }

    // Main thread: called with each preview picture (at most one waiting).
    std::function<void(const QImage &)> onPreviewPicture;

private:
    void microphoneReady();
    static int onPreviewSample(GstElement *sink, void *self);
    static int onVideoRtp(GstElement *sink, void *self);
    static int onAudioRtp(GstElement *sink, void *self);

    CaptureConfig m_config;
    RtpTarget m_target;
    FrameSlot m_preview;
    std::atomic<quint64> m_videoPackets = 0;
    std::atomic<quint64> m_audioPackets = 0;
    qint64 m_lastKeyFrameMs = 0;
};

// The common part of a webrtcbin peer: ICE pinned to one address when asked, trickled
// candidates, and statistics.
class PeerPipeline : public Pipeline
{
public:
    // Main thread callbacks.
    std::function<void(const QString &sdp)> onLocalDescription; // offer or answer to send
    std::function<void(int mline, const QString &candidate)> onLocalCandidate; // empty: gathering done
    std::function<void(const QString &state)> onConnectionState;

    void addRemoteCandidate(int mline, const QString &candidate);
    // Before start(): the STUN and TURN servers (credentials handed to webrtcbin, never logged) and
    // whether only relayed candidates may be used.
    void setIceServers(const QList<RtcIceServer> &servers, bool relayOnly);
    // The candidate pair in use, as RtcEngineStats::selectedPairs says (main thread, in the
    // callback); empty while there is none.
    void requestSelectedPair(std::function<void(const QString &pair)> done);
    // The last connection state reported (main thread): "new" until the first report.
    QString connectionState() const { return m_connectionState; }
    // Loss and delay as the statistics say (main thread, in the callback).
    struct Quality
    {
        bool valid = false;
        double lossFraction = 0; // 0..1, the worst stream
        double roundTripMs = 0; // the worst stream, 0 when unknown
        double jitterMs = 0;
    };
    void requestQuality(std::function<void(const Quality &)> done);

protected:
    PeerPipeline(std::shared_ptr<Relay> relay, PipelineObserver *observer, const QString &iceAddress);
    // After build(): the webrtcbin named "webrtc" gets its settings and signals.
    bool setUpWebrtc(QString *why, int latencyMs);
    GstElement *webrtc() const { return m_webrtc; }
    void setRemoteDescription(const QString &sdp, bool isOffer, std::function<void()> then);
    void createAndSetLocal(bool offer);
    // Main thread: the offer or answer has been made and set.
    virtual void localDescriptionMade(const QString &sdp)
    {
        if (onLocalDescription)
            onLocalDescription(sdp);
    }

private:
    static void onIceCandidate(GstElement *webrtc, unsigned mline, char *candidate, void *self);
    static void onGatheringState(GstElement *webrtc, void *pspec, void *self);
    static void onConnectionStateChanged(GstElement *webrtc, void *pspec, void *self);

    QString m_iceAddress;
    QList<RtcIceServer> m_iceServers;
    bool m_relayOnly = false;
    QString m_connectionState = QStringLiteral("new");
    GstElement *m_webrtc = nullptr;
    struct StatsCounters; // previous packet counts, for the loss over the last interval
    std::shared_ptr<StatsCounters> m_counters;
};

class PublisherPipeline : public PeerPipeline
{
public:
    PublisherPipeline(const CaptureConfig &capture, std::shared_ptr<Relay> relay, PipelineObserver *observer,
                      const QString &iceAddress);
    ~PublisherPipeline() override;
    // Builds and plays; the offer follows through onLocalDescription.
    bool start(QString *why);
    void setRemoteAnswer(const QString &sdp);
    GstElement *videoSource() const; // the appsrcs the capture pushes into (not owned)
    GstElement *audioSource() const;
    // Main thread: the server (or the other side) asks for a key frame.
    std::function<void()> onKeyFrameRequest;
    // The bit rate the server last said it can take from us (REMB), in bit/s; 0 before it said.
    qint64 serverEstimateBps() const { return m_estimateBps ? m_estimateBps->load() : 0; }
    // The mid of each stream in the offer, as the server's descriptions name them.
    QString audioMid() const { return m_audioMid; }
    QString videoMid() const { return m_videoMid; }

protected:
    void localDescriptionMade(const QString &sdp) override;

private:
    CaptureConfig m_capture;
    std::shared_ptr<std::atomic<qint64>> m_estimateBps = std::make_shared<std::atomic<qint64>>(0);
    QString m_audioMid;
    QString m_videoMid;
};

class PlaybackPipeline;

class SubscriberPipeline : public PeerPipeline
{
public:
    SubscriberPipeline(quint64 uid, int latencyMs, std::shared_ptr<Relay> relay, PipelineObserver *observer,
                       const QString &iceAddress, PlaybackPipeline *playback);
    ~SubscriberPipeline() override;
    bool start(QString *why);
    // The server's offer; the answer follows through onLocalDescription.
    void setRemoteOffer(const QString &sdp);

    quint64 uid() const { return m_uid; }
    // Main thread: each decoded picture (at most one waiting); the first also says its size.
    std::function<void(const QImage &)> onPicture;
    // Main thread: a stream arrived that this machine cannot decode (its codec, or a decoder
    // missing); it is dropped.
    std::function<void(bool video, const QString &why)> onUndecodable;

    RtcRemoteStats stats() const;

private:
    static constexpr int kKeyFrameRetryMs = 300;
    static void onPadAdded(GstElement *webrtc, GstPad *pad, void *self);
    static void onVideoRtp(GstPad *pad, GstBuffer *rtp, void *self);
    void requestKeyFrame(quint32 ssrc, int payloadType); // any thread
    static int onVideoSample(GstElement *sink, void *self);
    static int onAudioSample(GstElement *sink, void *self);

    quint64 m_uid;
    int m_latencyMs;
    struct VideoSsrcs
    {
        std::mutex lock;
        QSet<quint32> ssrcs;
    };
    std::shared_ptr<VideoSsrcs> m_videoSsrcs = std::make_shared<VideoSsrcs>();
    PlaybackPipeline *m_playback; // outlives the subscription
    GstElement *m_playbackInput = nullptr; // owned ref; the playback's appsrc for this user
    FrameSlot m_slot;
    mutable std::mutex m_statsLock;
    RtcRemoteStats m_stats;
    qint64 m_levelWindowStartNs = 0;
    double m_levelPeak = 0;
    // Monotonic milliseconds: the last decoded picture (or the first video packet), the last key
    // frame asked for by onVideoRtp.
    std::atomic<qint64> m_lastPictureMs = 0;
    std::atomic<qint64> m_lastKeyFrameRequestMs = 0;
};

class PlaybackPipeline : public Pipeline
{
public:
    // speaker false: the audio is mixed and dropped (no sound device, or none wanted).
    PlaybackPipeline(bool speaker, bool echoProbe, std::shared_ptr<Relay> relay, PipelineObserver *observer);
    ~PlaybackPipeline() override;
    bool start(QString *why);
    QString echoProbeName() const { return m_probeName; }
    void setMuted(bool muted);
    // An input for one subscription (a ref for the caller), and its removal.
    GstElement *addInput(quint64 uid);
    void removeInput(GstElement *input);

private:
    bool m_speaker;
    bool m_echoProbe;
    QString m_probeName;
    std::mutex m_lock; // inputs are added from streaming threads
};

} // namespace platform::media
