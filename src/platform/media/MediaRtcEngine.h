#pragma once

// The media engine behind platform::RtcEngine (see RtcEngine.h for what it maps to what): the
// room's signalling over JanusClient, the pipelines of MediaPipelines.h, and the state that ties
// them to the lesson's calls. Main thread only.

#include "platform/RtcEngine.h"
#include "platform/media/MediaPipelines.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

namespace platform::media {

class JanusClient;

class MediaRtcEngine : public RtcEngine, public PipelineObserver
{
public:
    // Tries the server again this long after the connection failed or dropped.
    static constexpr int kRetryMs = 1000;
    // The lesson goes on this long after a join without an answer from the room (the join is
    // then reported, and the engine keeps trying behind it).
    static constexpr int kJoinGraceMs = 3000;
    static constexpr int kStatsIntervalMs = 2000;
    static constexpr int kLocalJoinDelayMs = 50;
    // In the room, a media connection that has not connected on any path this long after it was
    // started counts as failed: ICE gives up later than that (its checks are retried for about
    // half a minute), and a pupil should hear of it sooner.
    static constexpr int kMediaConnectTimeoutMs = 10000;
    // Bound on the candidates kept for a subscription whose pipeline is not made yet.
    static constexpr qsizetype kMaxPendingCandidates = 64;

    explicit MediaRtcEngine(RtcEngineDelegate *delegate);
    ~MediaRtcEngine() override;

    void setDelegate(RtcEngineDelegate *delegate) override { m_delegate = delegate; }
    int enableVideo() override;
    int setChannelProfile(int) override { return 0; }
    int setLogFile(const QString &) override { return 0; }
    int setVideoProfile(int, bool) override { return 0; }
    int joinChannel(const QString &token, const QString &channel, const QString &info, quint64 uid,
                    JoinSuccess joinSuccess) override;
    int leaveChannel() override;
    int muteLocalAudioStream(bool mute) override;
    int muteAllRemoteAudioStreams(bool mute) override;
    int muteLocalVideoStream(bool mute) override;
    int setupLocalVideo(const RtcVideoCanvas *canvas) override;
    int setupRemoteVideo(const RtcVideoCanvas *canvas) override;
    int startPreview() override;
    int stopPreview() override;
    int setMediaOptions(const RtcMediaOptions &options) override;
    RtcRemoteStats remoteStats(quint64 uid) const override;
    RtcEngineStats engineStats() const override;

    // The rating of a connection from its loss and round-trip time (1 excellent .. 5 very bad;
    // 0 unknown), on the scale the lesson's warning reads (4 and worse: "unstable").
    static unsigned rating(double lossFraction, double roundTripMs);

    // The video's next bit rate (kbit/s) from the current one, the loss the server reports of what
    // we send (0..1) and the server's estimate of what it can take (bit/s, 0 unknown), as WebRTC
    // senders do it: down in proportion to a loss over 10 %, held between 2 and 10 %, up by 8 %
    // below 2 %; never over the estimate, never outside kMinVideoKbps..maxKbps.
    static int nextVideoBitrateKbps(int currentKbps, double lossFraction, qint64 estimateBps, int maxKbps);
    static constexpr int kMinVideoKbps = 150;

private:
    struct Remote
    {
        quint64 uid = 0;
        bool hasAudio = false;
        bool hasVideo = false;
        bool audioMuted = false;
        bool videoMuted = false;
        qint64 handle = 0; // the subscription's handle; 0 while none
        bool subscribing = false;
        bool firstPictureReported = false;
        // The video arrives in a codec this machine cannot decode: shown as off, said once.
        bool videoUndecodable = false;
        unsigned rxRating = 0; // of what arrives from this user
        QString selectedPair; // as RtcEngineStats::selectedPairs says
        std::unique_ptr<SubscriberPipeline> pipeline;
        // Candidates the server trickled for the subscription before its pipeline was made.
        QList<QPair<int, QString>> pendingCandidates;
    };

    void pipelineFailed(const void *pipeline, const QString &why) override;

    // The server session.
    void connectToServer();
    void onServerOpened(quint64 generation);
    void onJoinedRoom(const QJsonObject &data);
    void onConnectionLost(const QString &why);
    void scheduleRetry();
    void endSession(bool sayGoodbye);
    void reportJoined();
    void onPluginEvent(qint64 handle, const QJsonObject &data, const QJsonObject &jsep);
    void onHandleEvent(qint64 handle, const QString &kind, const QJsonObject &message);

    // Media.
    void whenMediaReady(std::function<void()> then);
    bool ensureCapture();
    void stopCapture();
    void updateSending();
    void onDevicesChanged();
    void startPublishing();
    void sendConfigure();
    QJsonArray descriptions() const;
    void updateRemote(const QJsonObject &publisher);
    void subscribe(quint64 uid);
    void removeRemote(quint64 uid, unsigned reason);
    void onRemotePicture(quint64 uid, const QImage &picture);
    void onUndecodable(quint64 uid, bool video, const QString &why);
    void onServerCandidate(qint64 handle, const QJsonObject &candidate);
    void pollQuality();
    void noteRemoteCandidates(const QString &sdp);
    void noteLocalCandidate(const QString &candidate);
    // Whether any media connection is up; the failure of all of them is reported once.
    bool anyMediaConnected() const;
    void watchMediaConnection();
    void onMediaConnectionState(const QString &state);
    void reportMediaFailed(const QString &why);
    void pollSelectedPairs();
    int elapsedMs() const { return int(m_joinClock.elapsed()); }

    RtcEngineDelegate *m_delegate;
    QObject m_context; // queued calls from GStreamer threads and timers go through it
    std::shared_ptr<Relay> m_relay;
    OwnedThreads m_workers; // joined as the engine goes; what they post then finds the relay cleared
    RtcMediaOptions m_options;
    RtcMediaOptions m_active; // the options of the running join

    // The lesson's view of the channel.
    QString m_channel;
    quint64 m_uid = 0;
    JoinSuccess m_joinBlock;
    bool m_joined = false; // between joinChannel and leaveChannel
    bool m_joinReported = false;
    bool m_everInRoom = false;
    QElapsedTimer m_joinClock;
    quint64 m_generation = 0;

    // The server.
    std::unique_ptr<JanusClient> m_janus;
    bool m_inRoom = false;
    qint64 m_publisherHandle = 0;
    bool m_publisherUp = false;
    bool m_outageReported = false;
    QString m_outageReason; // the last reason logged; empty while in the room
    QString m_iceAddress;
    QList<RtcIceServer> m_iceServers; // of the running join; only loopback ones when pinned
    bool m_mediaFailed = false; // reported to the delegate, not yet connected since
    QString m_publisherPair;
    QTimer m_mediaConnect;
    QTimer m_retry;
    QTimer m_joinGrace;
    QTimer m_stats;

    // Media.
    bool m_mediaChecked = false;
    QString m_mediaUnavailable;
    DeviceInventory m_devices;
    bool m_devicesProbed = false;
    DeviceWatch::Token m_deviceToken; // devices coming and going, from the first look on
    std::unique_ptr<PlaybackPipeline> m_playback;
    std::unique_ptr<CapturePipeline> m_capture;
    std::unique_ptr<PublisherPipeline> m_publisher;
    std::map<quint64, Remote> m_remotes; // the subscriptions are not copyable
    unsigned m_txRating = 0;
    int m_videoKbps = 0; // what the encoder is set to now

    // The lesson's switches and surfaces.
    bool m_audioMuted = false;
    bool m_videoMuted = false;
    bool m_speakerMuted = false;
    bool m_previewing = false;
    bool m_firstLocalReported = false;
    RtcRenderSurface *m_localSurface = nullptr;
    QHash<quint64, RtcRenderSurface *> m_remoteSurfaces;

    QStringList m_localCandidates;
    QStringList m_remoteCandidates;
};

} // namespace platform::media
