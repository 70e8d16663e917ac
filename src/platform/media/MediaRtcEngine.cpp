/*
 * Runs an RTC engine against a Janus VideoRoom server reached through JanusClient, with capture,
 * publisher, subscriber and playback pipelines. joinChannel snapshots the options and bumps
 * m_generation. connectToServer opens a session, attaches a publisher handle and joins the room.
 * onJoinedRoom then publishes once the media check is done and subscribes to each announced
 * publisher. Server answers, relay posts and timers run on m_context; most asynchronous callbacks
 * compare the generation or the current client or pipeline pointer before acting, so late answers
 * are dropped. A lost connection tears the session down through endSession and retries every
 * kRetryMs while joined, and the delegate hears of joins, users, mutes, quality and errors.
 */
#include "platform/media/MediaRtcEngine.h"

#include "platform/media/JanusClient.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace platform::media {

namespace {
// Plugin attached for the publisher handle and again for each subscription handle.
constexpr char kVideoRoom[] = "janus.plugin.videoroom";
// Join error codes: kNoSuchRoom and kIdExists keep onServerOpened from raising a refusal error,
// and kNoSuchFeed does the same in subscribe; the engine retries in all three cases.
constexpr int kNoSuchRoom = 426;
constexpr int kNoSuchFeed = 428;
constexpr int kIdExists = 436;

// Each engine log line gets the "rtc: " prefix and is printed without Qt's quoting.
void log(const QString &line) { qInfo().noquote() << (u"rtc: "_s + line); }

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The address to pin ICE to when the server is on loopback: the one this machine sends from to
// reach it (the server's own address when both are in one network; this side's 127.x address
// when a second network of loopback addresses lies between them). Empty when the server is not
// on an IPv4 loopback address.
QString loopbackAddressOf(const QUrl &url)
{
    const QString host = url.host();
    const QHostAddress server(host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0 ? u"127.0.0.1"_s : host);
    if (server.isNull() || !server.isLoopback() || server.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    // A connected UDP socket sends nothing: the kernel only chooses the route and the source.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without a socket, the server's own address is the best answer.
    if (fd < 0)
        return server.toString();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // connect on a UDP socket needs some port, but nothing is ever sent to it.
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(server.toIPv4Address());
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // Kept when connect or getsockname fails, or when the kernel picks a source that is not
    // loopback.
    QString local = server.toString();
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&from), &length) == 0) {
        const QHostAddress source(ntohl(from.sin_addr.s_addr));
        // A non-loopback source means the route leaves loopback, so the server's address stays the
        // answer.
        if (source.isLoopback())
            local = source.toString();
    }
    ::close(fd);
    return local;
}

// Ids come back either as JSON numbers or as strings (the join sends a string). Anything that
// parses as neither gives 0, which updateRemote treats as no user.
quint64 uidOf(const QJsonValue &id)
{
    if (id.isDouble())
        return quint64(id.toInteger());
    bool ok = false;
    const quint64 v = id.toString().toULongLong(&ok);
    return ok ? v : 0;
}

// The mute convention of the stream descriptions (see RtcEngine.h).
QString descriptionOf(const char *kind, bool on) { return u"%1:%2"_s.arg(QLatin1String(kind), on ? u"on"_s : u"off"_s); }
} // namespace

// Every timer except m_stats is single-shot. Timer callbacks are bound to m_context and run in its
// thread. m_stats repeats every kStatsIntervalMs from onJoinedRoom until endSession.
MediaRtcEngine::MediaRtcEngine(RtcEngineDelegate *delegate)
    : m_delegate(delegate), m_relay(std::make_shared<Relay>(&m_context))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    // Each retry is one fresh connectToServer; scheduleRetry re-arms the timer after every loss.
    QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] { connectToServer(); });
    m_joinGrace.setSingleShot(true);
    m_joinGrace.setInterval(kJoinGraceMs);
    // If the room has not answered within kJoinGraceMs of joinChannel, the join is reported anyway
    // so the caller is not kept waiting. Connecting goes on in the background.
    QObject::connect(&m_joinGrace, &QTimer::timeout, &m_context, [this] {
        if (m_joined && !m_joinReported) {
            log(u"no answer from the room within %1 ms: the lesson goes on, still trying"_s.arg(kJoinGraceMs));
            reportJoined();
        }
    });
    m_mediaConnect.setSingleShot(true);
    m_mediaConnect.setInterval(kMediaConnectTimeoutMs);
    // Started by watchMediaConnection. It reports a failure only if, when it fires, the engine is
    // still joined and in the room and no pipeline is connected.
    QObject::connect(&m_mediaConnect, &QTimer::timeout, &m_context, [this] {
        if (m_joined && m_inRoom && !anyMediaConnected())
            reportMediaFailed(u"no media connection within %1 ms"_s.arg(kMediaConnectTimeoutMs));
    });
    m_stats.setInterval(kStatsIntervalMs);
    QObject::connect(&m_stats, &QTimer::timeout, &m_context, [this] { pollQuality(); });
    // The first use of GStreamer (and the first DTLS certificate) is slow: start it now.
    prepareInBackground();
}

// m_delegate is cleared first so the teardown below (removeRemote in endSession, for instance)
// reports nothing. The order is session, then capture, then playback, then the device listener.
MediaRtcEngine::~MediaRtcEngine()
{
    m_delegate = nullptr;
    endSession(true);
    stopCapture();
    m_playback.reset();
    m_deviceToken.reset();
    // No GStreamer thread posts anything from here on; the pipelines are stopped, and the device
    // watch no longer calls this engine.
    m_relay->clear();
}

// Video needs no switching on here. Like the other setters, it returns 0 for success.
int MediaRtcEngine::enableVideo() { return 0; }

// Options are only stored. They take effect when joinChannel copies them to m_active, or in
// startPreview outside a join.
int MediaRtcEngine::setMediaOptions(const RtcMediaOptions &options)
{
    m_options = options;
    return 0;
}

// ---------------------------------------------------------------- join and leave

int MediaRtcEngine::joinChannel(const QString &, const QString &channel, const QString &, quint64 uid,
                                JoinSuccess joinSuccess)
{
    // An empty channel is refused with -2 before any state changes.
    if (channel.isEmpty())
        return -2;
    // Joining while joined first leaves. That bumps the generation and queues didLeaveChannel for
    // the previous channel.
    if (m_joined)
        leaveChannel();
    // m_active is a snapshot, so setMediaOptions during this join changes nothing until the next
    // one.
    m_active = m_options;
    m_channel = channel;
    m_uid = uid;
    m_joinBlock = std::move(joinSuccess);
    m_joined = true;
    m_joinReported = false;
    m_everInRoom = false;
    m_outageReported = false;
    m_outageReason.clear();
    m_joinClock.start();
    // The callbacks below compare this value with m_generation, so anything from an earlier join,
    // or arriving after leaveChannel, is ignored.
    const quint64 generation = ++m_generation;
    if (m_active.serverUrl.isEmpty()) {
        // No server: the channel is this machine's only, as with the local engine.
        QTimer::singleShot(kLocalJoinDelayMs, &m_context, [this, generation] {
            if (generation == m_generation && m_joined)
                reportJoined();
        });
        return 0;
    }
    // Empty unless the server sits on an IPv4 loopback address. When set, the pipelines pin ICE to
    // it and the ICE server list below is filtered.
    m_iceAddress = loopbackAddressOf(m_active.serverUrl);
    m_iceServers.clear();
    for (const RtcIceServer &server : std::as_const(m_active.iceServers)) {
        // Pinned to loopback, nothing may go anywhere else: a STUN or TURN server elsewhere would
        // take media off the machine.
        const std::optional<RtcIceUrl> url = parseIceUrl(server.url);
        if (!url || (!m_iceAddress.isEmpty() && !isLoopbackHost(url->host)))
            continue;
        m_iceServers << server;
    }
    m_mediaFailed = false;
    // Gives the room kJoinGraceMs to answer before reportJoined is forced.
    m_joinGrace.start();
    // Signalling does not wait for the media: a lesson whose server is not there gets going at once.
    connectToServer();
    // Runs at once if the media was already checked, otherwise later from the relay. The
    // generation check drops it if this join has ended meanwhile.
    whenMediaReady([this, generation] {
        if (generation != m_generation || !m_joined)
            return;
        // With no usable media, signalling carries on alone: no playback, capture or publisher.
        if (!m_mediaUnavailable.isEmpty())
            return;
        // The scripted teacher never plays what it hears; a pupil with test sources does when there
        // is a speaker. Without one there is no playback at all: mixing the others' sound into
        // nothing cost a few per cent of a core (what arrives is still counted and measured).
        const bool speaker = m_devices.speaker && m_active.sources != RtcMediaOptions::Sources::TestTeacher;
        // Playback is built once per join. leaveChannel, the destructor and a playback failure
        // reset it.
        if (!m_playback && speaker) {
            // The echo flag is set only when real devices include a microphone.
            const bool echo = m_active.sources == RtcMediaOptions::Sources::Devices && m_devices.microphone;
            m_playback = std::make_unique<PlaybackPipeline>(speaker, echo, m_relay, this);
            QString why;
            if (!m_playback->start(&why)) {
                log(u"no playback: "_s + why);
                m_playback.reset();
            } else {
                // Applies a speaker mute set before the playback existed.
                m_playback->setMuted(m_speakerMuted);
            }
        }
        ensureCapture();
        // If the room answered before the media was ready, onJoinedRoom skipped publishing, so it
        // starts here.
        if (m_inRoom && !m_publisher)
            startPublishing();
    });
    return 0;
}

int MediaRtcEngine::leaveChannel()
{
    // Bumped first so every pending callback of this join drops out.
    ++m_generation;
    const bool was = m_joined;
    m_joined = false;
    m_joinBlock = {};
    m_joinGrace.stop();
    m_retry.stop();
    m_mediaConnect.stop();
    m_mediaFailed = false;
    endSession(true);
    // A running preview keeps its capture, so the local picture stays up after leaving.
    if (!m_previewing)
        stopCapture();
    m_playback.reset();
    // didLeaveChannel is posted to the event loop, and only when a join was active. The delegate
    // is checked when the post runs, not now.
    if (was)
        QTimer::singleShot(0, &m_context, [this] {
            if (m_delegate)
                m_delegate->didLeaveChannel();
        });
    return 0;
}

// Reached from the room's answer, the grace timer, a loss before the first join, or the local-only
// delay. m_joinReported keeps it to one report per join. A joinSuccess block, taken by exchange,
// is used instead of the delegate.
void MediaRtcEngine::reportJoined()
{
    m_joinGrace.stop();
    if (m_joinReported)
        return;
    m_joinReported = true;
    const int elapsed = elapsedMs();
    if (auto block = std::exchange(m_joinBlock, {}))
        block(m_channel, m_uid, elapsed);
    else if (m_delegate)
        m_delegate->didJoinChannel(m_channel, m_uid, elapsed);
}

void MediaRtcEngine::connectToServer()
{
    // Called by joinChannel, the retry timer and device changes. A previous session is dropped
    // without goodbye first, so only one JanusClient exists.
    if (!m_joined || m_active.serverUrl.isEmpty())
        return;
    endSession(false);
    m_janus = std::make_unique<JanusClient>();
    JanusClient *janus = m_janus.get();
    // opened carries the generation so an opened signal that outlives its join is ignored.
    const quint64 generation = m_generation;
    QObject::connect(janus, &JanusClient::opened, &m_context, [this, generation] { onServerOpened(generation); });
    QObject::connect(janus, &JanusClient::closed, &m_context, [this](const QString &why) { onConnectionLost(why); });
    QObject::connect(janus, &JanusClient::pluginEvent, &m_context,
                     [this](qint64 h, const QJsonObject &d, const QJsonObject &j) { onPluginEvent(h, d, j); });
    QObject::connect(janus, &JanusClient::handleEvent, &m_context,
                     [this](qint64 h, const QString &k, const QJsonObject &m) { onHandleEvent(h, k, m); });
    // Opening is asynchronous: opened leads to onServerOpened, and closed leads to
    // onConnectionLost.
    janus->open(m_active.serverUrl);
}

// Chains three steps: create the session, attach the VideoRoom plugin, then join as publisher.
// Each answer checks stale(), because the engine may have left, or replaced the client, while
// waiting.
void MediaRtcEngine::onServerOpened(quint64 generation)
{
    JanusClient *janus = m_janus.get();
    const auto stale = [this, generation, janus] { return generation != m_generation || m_janus.get() != janus; };
    janus->createSession([this, janus, stale](bool ok, const QString &why) {
        if (stale())
            return;
        if (!ok) {
            onConnectionLost(u"no session: "_s + why);
            return;
        }
        janus->attach(QLatin1String(kVideoRoom), [this, janus, stale](qint64 handle, const QString &why) {
            if (stale())
                return;
            if (!handle) {
                onConnectionLost(u"no VideoRoom: "_s + why);
                return;
            }
            m_publisherHandle = handle;
            // The uid as a string serves as both id and display; uidOf reads such strings back.
            const QString id = QString::number(m_uid);
            const QJsonObject join{{u"request"_s, u"join"_s},
                                   {u"ptype"_s, u"publisher"_s},
                                   {u"room"_s, m_channel},
                                   {u"id"_s, id},
                                   {u"display"_s, id}};
            janus->message(handle, join, {}, [this, stale](const QJsonObject &answer) {
                if (stale())
                    return;
                int code = 0;
                const QString error = JanusClient::errorOf(answer, &code);
                if (!error.isEmpty()) {
                    // A room not made yet (the lesson is just being opened, or the service made
                    // it again after a restart) or an id of ours that the server still holds pass
                    // within moments; any other refusal is said once. The engine keeps trying
                    // whatever the reason: what the server refuses now it may take later.
                    const QString why = u"join refused (%1): %2"_s.arg(code).arg(error);
                    // m_outageReason holds the previous failure text until onJoinedRoom clears it.
                    // So a refusal repeated with the same code and text raises the error only the
                    // first time, while kNoSuchRoom and kIdExists never raise it. Every refusal
                    // still leads to a retry.
                    if (code != kNoSuchRoom && code != kIdExists && why != m_outageReason && m_delegate)
                        m_delegate->didOccurError(kRtcErrorServerRefused);
                    onConnectionLost(why);
                    return;
                }
                // The join answer's plugin data carries the publishers already in the room.
                onJoinedRoom(JanusClient::pluginData(answer));
            });
        });
    });
}

void MediaRtcEngine::onJoinedRoom(const QJsonObject &data)
{
    // Outage state is cleared so the next loss is reported again.
    m_inRoom = true;
    m_outageReported = false;
    m_outageReason.clear();
    m_txRating = 0;
    log(u"in room %1 as %2 after %3 ms"_s.arg(m_channel).arg(m_uid).arg(elapsedMs()));
    // A later entry in the same join counts as a rejoin; joinChannel resets m_everInRoom.
    if (m_everInRoom) {
        if (m_delegate)
            m_delegate->didRejoinChannel(m_channel, m_uid, elapsedMs());
    }
    m_everInRoom = true;
    // Does nothing if the grace timer or an earlier loss already reported the join.
    reportJoined();
    m_stats.start();
    // Publishing needs the media check done. Otherwise the whenMediaReady callback in joinChannel
    // starts it.
    if (m_mediaChecked && m_mediaUnavailable.isEmpty())
        startPublishing();
    for (const QJsonValue &p : data.value(u"publishers"_s).toArray())
        updateRemote(p.toObject());
}

void MediaRtcEngine::onConnectionLost(const QString &why)
{
    // Read before endSession clears m_inRoom.
    const bool wasInRoom = m_inRoom;
    // The session is torn down even after leaving; the reporting and the retry below happen only
    // while joined.
    endSession(false);
    if (!m_joined)
        return;
    // Each reason once, as it changes (the server gone, then there but without the room, ...),
    // not once a second.
    if (why != m_outageReason) {
        m_outageReason = why;
        log(u"audio/video server %1: %2; trying again every %3 ms"_s.arg(m_active.serverUrl.toString(), why)
                .arg(kRetryMs));
    }
    // kRtcErrorServerUnreachable is raised once per outage, and only if the room had been entered.
    // Failing to reach the server before ever getting in is only logged. onJoinedRoom clears
    // m_outageReported.
    if (!m_outageReported) {
        m_outageReported = true;
        if (wasInRoom && m_delegate)
            m_delegate->didOccurError(kRtcErrorServerUnreachable);
    }
    if (!m_joinReported) {
        log(u"the lesson goes on without audio and video until the server answers"_s);
        // The join is reported without a server so the lesson can start; media follows when the
        // server answers.
        reportJoined();
    }
    scheduleRetry();
}

void MediaRtcEngine::scheduleRetry()
{
    // An active timer is left running, so losses inside one kRetryMs do not push the next try
    // back.
    if (m_joined && !m_retry.isActive())
        m_retry.start();
}

// With sayGoodbye true (leaving, the destructor, device changes) the server is told leave and the
// session is destroyed. With false, the connection is taken as gone or about to be replaced.
void MediaRtcEngine::endSession(bool sayGoodbye)
{
    m_stats.stop();
    // The others first: their pipelines stop before the objects they report to change.
    QList<quint64> uids;
    for (const auto &[uid, r] : m_remotes)
        uids << uid;
    for (quint64 uid : uids)
        removeRemote(uid, kRtcUserOfflineDropped);
    // The capture stops feeding the publisher before the publisher is destroyed.
    if (m_capture)
        m_capture->rtpTarget().set(nullptr, nullptr);
    m_publisher.reset();
    // With no publisher left, updateSending turns both encoders off.
    updateSending();
    m_publisherUp = false;
    m_publisherPair.clear();
    if (m_janus) {
        // Leave is sent only when in the room with a publisher handle.
        if (sayGoodbye && m_inRoom && m_publisherHandle)
            m_janus->message(m_publisherHandle, {{u"request"_s, u"leave"_s}}, {}, {});
        if (sayGoodbye)
            m_janus->destroySession();
        // Deleting the client inside one of its own signals is not allowed.
        JanusClient *janus = m_janus.release();
        QObject::disconnect(janus, nullptr, &m_context, nullptr);
        janus->close();
        janus->deleteLater();
    }
    m_publisherHandle = 0;
    m_inRoom = false;
}

// ---------------------------------------------------------------- server events

void MediaRtcEngine::onPluginEvent(qint64 handle, const QJsonObject &data, const QJsonObject &)
{
    if (handle != m_publisherHandle)
        return; // subscriptions answer their own requests
    // Plugin events carry new or changed publishers in the same shape as the join answer.
    if (data.contains(u"publishers"_s)) {
        for (const QJsonValue &p : data.value(u"publishers"_s).toArray())
            updateRemote(p.toObject());
    }
    // Both keys hold the uid of a publisher that has gone. A value of "ok" is no uid and is
    // skipped. Unknown uids are ignored.
    for (const char *key : {"unpublished", "leaving"}) {
        const QJsonValue v = data.value(QLatin1String(key));
        if (v.isUndefined() || v.toString() == u"ok"_s)
            continue;
        const quint64 uid = uidOf(v);
        if (m_remotes.contains(uid))
            removeRemote(uid, kRtcUserOfflineQuit);
    }
    // Being kicked counts as a lost connection, so the engine rejoins after kRetryMs. Another user
    // kicked is removed as dropped.
    if (const QJsonValue v = data.value(u"kicked"_s); !v.isUndefined()) {
        const quint64 uid = uidOf(v);
        if (uid == m_uid)
            onConnectionLost(u"kicked from the room"_s);
        else if (m_remotes.contains(uid))
            removeRemote(uid, kRtcUserOfflineDropped);
    }
    // A destroyed room also counts as a loss. The retries then get kNoSuchRoom until the room
    // exists again.
    if (data.value(u"videoroom"_s).toString() == u"destroyed"_s)
        onConnectionLost(u"the room was closed"_s);
}

void MediaRtcEngine::onHandleEvent(qint64 handle, const QString &kind, const QJsonObject &message)
{
    // Only the publisher handle's webrtcup matters. It resends the current mute descriptions and
    // asks for a key frame so subscribers get a picture at once.
    if (kind == u"webrtcup"_s && handle == m_publisherHandle) {
        // Only now: announced earlier, the feed is offered to subscribers before it exists.
        m_publisherUp = true;
        log(u"publishing after %1 ms"_s.arg(elapsedMs()));
        sendConfigure();
        if (m_capture)
            m_capture->requestKeyFrame();
    } else if (kind == u"trickle"_s) {
        onServerCandidate(handle, message.value(u"candidate"_s).toObject());
    } else if (kind == u"hangup"_s) {
        log(u"the server hung up handle %1: %2"_s.arg(handle).arg(message.value(u"reason"_s).toString()));
        // A subscription's hangup is only logged; it does not touch that subscription's pipeline.
        if (handle == m_publisherHandle)
            onConnectionLost(u"the server hung up"_s);
    } else if (kind == u"slowlink"_s) {
        // The one at the start carries a lost count of 2^24 - 1 and means nothing.
        if (message.value(u"lost"_s).toInteger() < 16777215)
            log(u"slow link on handle %1: lost %2"_s.arg(handle).arg(message.value(u"lost"_s).toInteger()));
    }
}

void MediaRtcEngine::onServerCandidate(qint64 handle, const QJsonObject &c)
{
    // {"completed": true} says no more come; webrtcbin needs no word of it.
    const QString candidate = c.value(u"candidate"_s).toString();
    // An empty candidate marks the end of candidates and is skipped.
    if (candidate.isEmpty())
        return;
    // All streams are bundled on the first one's transport.
    const int mline = std::max(0, c.value(u"sdpMLineIndex"_s).toInt());
    // Candidates are passed on with the "candidate:" prefix whether or not the server sent it.
    const QString line = candidate.startsWith(u"candidate:"_s) ? candidate : u"candidate:"_s + candidate;
    if (handle == m_publisherHandle && m_publisher) {
        log(u"server candidate "_s + line);
        m_remoteCandidates << line;
        m_publisher->addRemoteCandidate(mline, line);
        return;
    }
    // Candidates for a handle that is neither the publisher nor a subscription are dropped.
    for (auto &[uid, r] : m_remotes) {
        if (r.handle != handle)
            continue;
        log(u"server candidate "_s + line);
        m_remoteCandidates << line;
        // Between attach and the subscriber's pipeline, candidates are buffered, up to
        // kMaxPendingCandidates; later ones are dropped. subscribe replays the buffer after
        // setting the offer.
        if (r.pipeline)
            r.pipeline->addRemoteCandidate(mline, line);
        else if (r.pendingCandidates.size() < kMaxPendingCandidates)
            r.pendingCandidates.append({mline, line});
        return;
    }
}

// ---------------------------------------------------------------- media

void MediaRtcEngine::whenMediaReady(std::function<void()> then)
{
    // Ready means the media was checked and either the devices were read or the media is
    // unavailable. Otherwise the check runs on a worker, once per call.
    if (m_mediaChecked && (m_devicesProbed || !m_mediaUnavailable.isEmpty())) {
        then();
        return;
    }
    const bool devices = m_active.sources == RtcMediaOptions::Sources::Devices;
    const quint64 generation = m_generation;
    // The worker holds the relay only weakly; if it can no longer lock it, nothing is posted.
    std::weak_ptr<Relay> relay = m_relay;
    // Off the main thread: loading GStreamer's registry and asking the sound server take time.
    m_workers.start([this, relay, devices, generation, then = std::move(then)] {
        // An empty reason means the media can be used.
        const QString reason = mediaUnavailableReason();
        // The devices are watched from the first look on (starting the watch blocks).
        if (reason.isEmpty())
            DeviceWatch::instance();
        if (auto r = relay.lock())
            r->post([this, reason, devices, generation, then] {
                const bool first = !m_mediaChecked;
                m_mediaChecked = true;
                m_mediaUnavailable = reason;
                // The reason is logged only on the first check.
                if (!reason.isEmpty() && first)
                    log(u"no audio and video in lessons: "_s + reason);
                // The device listener is registered once, and its token is kept until the
                // destructor.
                if (reason.isEmpty() && !m_deviceToken)
                    m_deviceToken = DeviceWatch::instance().listen(m_relay, [this] { onDevicesChanged(); });
                if (reason.isEmpty()) {
                    m_devices = DeviceWatch::instance().inventory();
                    m_devicesProbed = true;
                    // Missing devices are announced only for Sources::Devices, and only if the
                    // join or preview that asked is still current.
                    if (devices && generation == m_generation && m_delegate) {
                        if (!m_devices.camera)
                            m_delegate->localDeviceUnavailable(RtcDevice::Camera);
                        if (!m_devices.microphone)
                            m_delegate->localDeviceUnavailable(RtcDevice::Microphone);
                        if (!m_devices.speaker)
                            m_delegate->localDeviceUnavailable(RtcDevice::Speaker);
                    }
                }
                // then() runs whether or not media is available, so callers check
                // m_mediaUnavailable themselves.
                then();
            });
    });
}

bool MediaRtcEngine::ensureCapture()
{
    // An existing capture is reused as it is. A new one needs the media checked and available.
    if (m_capture)
        return true;
    if (!m_mediaChecked || !m_mediaUnavailable.isEmpty())
        return false;
    CaptureConfig config;
    config.sources = m_active.sources;
    const bool devices = m_active.sources == RtcMediaOptions::Sources::Devices;
    // Test sources always give both streams; with devices, each stream needs its device. Example:
    // a microphone but no camera gives audio only. Neither gives false, with no error raised.
    config.video = !devices || m_devices.camera;
    config.audio = !devices || m_devices.microphone;
    if (devices)
        config.cameraPath = m_devices.cameraPath;
    config.videoSize = m_active.videoSize;
    config.fps = m_active.videoFramesPerSecond;
    config.videoKbps = m_active.videoBitrateKbps;
    config.videoCodec = m_active.videoCodec;
    // The echo probe comes from the playback, so the playback must exist first, as joinChannel
    // arranges.
    if (devices && m_playback && m_devices.speaker)
        config.echoProbeName = m_playback->echoProbeName();
    if (!config.video && !config.audio)
        return false;
    m_capture = std::make_unique<CapturePipeline>(config, m_relay, this);
    // Frames reach the local surface only while previewing. The first frame is reported once after
    // each startPreview.
    m_capture->onPreviewPicture = [this](const QImage &picture) {
        if (!m_previewing || !m_localSurface)
            return;
        m_localSurface->renderFrame(picture);
        if (!m_firstLocalReported) {
            m_firstLocalReported = true;
            if (m_delegate)
                m_delegate->firstLocalVideoFrame(picture.size(), elapsedMs());
        }
    };
    QString why;
    // A failed capture raises kRtcErrorMediaFailed and leaves m_capture empty; publishing then
    // cannot start.
    if (!m_capture->start(&why)) {
        log(u"capture failed: "_s + why);
        m_capture.reset();
        if (m_delegate)
            m_delegate->didOccurError(kRtcErrorMediaFailed);
        return false;
    }
    // Encoders stay off until a publisher exists.
    updateSending();
    m_capture->setPreviewing(m_previewing);
    return true;
}

void MediaRtcEngine::onDevicesChanged()
{
    // Called from the DeviceWatch listener. An unchanged inventory does nothing.
    const DeviceInventory now = DeviceWatch::instance().inventory();
    if (now == m_devices)
        return;
    const DeviceInventory was = std::exchange(m_devices, now);
    const auto yes = [](bool b) { return QLatin1String(b ? "yes" : "no"); };
    log(u"devices now: camera %1, microphone %2, speaker %3"_s.arg(yes(now.camera), yes(now.microphone), yes(now.speaker)));
    // With test sources, a device change only updates m_devices.
    if (m_active.sources != RtcMediaOptions::Sources::Devices)
        return;
    if (m_delegate) {
        // Only devices that went away are announced, not ones that arrived.
        if (was.camera && !now.camera)
            m_delegate->localDeviceUnavailable(RtcDevice::Camera);
        if (was.microphone && !now.microphone)
            m_delegate->localDeviceUnavailable(RtcDevice::Microphone);
        if (was.speaker && !now.speaker)
            m_delegate->localDeviceUnavailable(RtcDevice::Speaker);
    }
    // A speaker change alone never rebuilds the capture; playback stays as it is.
    const bool captureChanged = was.camera != now.camera || was.cameraPath != now.cameraPath || was.microphone != now.microphone;
    if (!captureChanged || !m_mediaUnavailable.isEmpty())
        return;
    // A camera or microphone came or went: the capture is made again with what there is, and a
    // publisher that sent the other set of streams is replaced by a new session (the server
    // takes a publisher's streams once).
    if (m_joined && !m_active.serverUrl.isEmpty()) {
        // The old session leaves the room with goodbye, so remote users are removed as dropped and
        // reappear after the new join.
        endSession(true);
        stopCapture();
        connectToServer(); // the new session captures and publishes once in the room
        // The preview gets a capture at once, and the new session's publisher later reuses it
        // through ensureCapture.
        if (m_previewing && ensureCapture())
            m_capture->setPreviewing(true);
    } else {
        stopCapture();
        if (m_previewing && ensureCapture())
            m_capture->setPreviewing(true);
    }
}

void MediaRtcEngine::updateSending()
{
    // The encoders only run while there is a publisher to take what they make: before the first
    // one (the preview alone needs none), between the server going and coming back, and with
    // the switch off, nothing reaches them.
    if (!m_capture)
        return;
    const bool publishing = m_publisher != nullptr;
    // Example: with a publisher and audio muted, the audio encoder stops and video keeps sending.
    m_capture->setAudioSending(publishing && !m_audioMuted);
    m_capture->setVideoSending(publishing && !m_videoMuted);
}

void MediaRtcEngine::stopCapture()
{
    // Unhooks the publisher's sources before the capture goes; the publisher itself is kept.
    if (m_publisher && m_capture)
        m_capture->rtpTarget().set(nullptr, nullptr);
    m_capture.reset();
}

void MediaRtcEngine::startPublishing()
{
    // Returns quietly without a room, a client or a capture, and when a publisher already exists.
    // onJoinedRoom and the media-ready callback of joinChannel call it again.
    if (m_publisher || !m_inRoom || !m_janus || !ensureCapture())
        return;
    // Built from the capture's config so the offered streams match what the capture makes.
    m_publisher = std::make_unique<PublisherPipeline>(m_capture->config(), m_relay, this, m_iceAddress);
    m_publisher->setIceServers(m_iceServers, m_active.relayOnly);
    PublisherPipeline *publisher = m_publisher.get();
    // The handle is captured so the callbacks address the handle this publisher was made for.
    const qint64 handle = m_publisherHandle;
    // The local offer is sent with a publish request carrying the mute descriptions. The answer's
    // SDP completes the negotiation. Callbacks from a replaced publisher are ignored.
    publisher->onLocalDescription = [this, publisher, handle](const QString &sdp) {
        if (publisher != m_publisher.get() || !m_janus)
            return;
                QJsonObject body{{u"request"_s, u"publish"_s}, {u"descriptions"_s, descriptions()}};
        m_janus->message(handle, body, {{u"type"_s, u"offer"_s}, {u"sdp"_s, sdp}},
                         [this, publisher](const QJsonObject &answer) {
                             if (publisher != m_publisher.get())
                                 return;
                             int code = 0;
                             const QString error = JanusClient::errorOf(answer, &code);
                             const QString sdp = answer.value(u"jsep"_s).toObject().value(u"sdp"_s).toString();
                             // A refusal, or an answer without SDP, raises kRtcErrorServerRefused
                             // and counts as a lost connection, so the whole session is rebuilt
                             // after kRetryMs.
                             if (!error.isEmpty() || sdp.isEmpty()) {
                                 if (m_delegate)
                                     m_delegate->didOccurError(kRtcErrorServerRefused);
                                 onConnectionLost(u"publishing refused (%1): %2"_s.arg(code).arg(error));
                                 return;
                             }
                             // Candidates in the answer are kept for engineStats.
                             noteRemoteCandidates(sdp);
                             m_publisher->setRemoteAnswer(sdp);
                         });
    };
    publisher->onLocalCandidate = [this, publisher, handle](int mline, const QString &candidate) {
        if (publisher != m_publisher.get() || !m_janus)
            return;
        if (!candidate.isEmpty())
            noteLocalCandidate(candidate);
        // An empty candidate is trickled as an empty object, marking the end of candidates.
        m_janus->trickle(handle, candidate.isEmpty() ? QJsonObject()
                                                     : QJsonObject{{u"sdpMLineIndex"_s, mline}, {u"candidate"_s, candidate}});
    };
    publisher->onConnectionState = [this, publisher](const QString &state) {
        if (publisher != m_publisher.get())
            return;
        log(u"publisher connection %1"_s.arg(state));
        onMediaConnectionState(state);
        // A failed publisher rebuilds the session. A failed subscriber only feeds the
        // media-failure report.
        if (state == u"failed"_s)
            onConnectionLost(u"the media connection failed"_s);
    };
    publisher->onKeyFrameRequest = [this] {
        if (m_capture)
            m_capture->requestKeyFrame();
    };
    QString why;
    // If the publisher cannot start, the capture stays for preview and for the next attempt.
    if (!publisher->start(&why)) {
        log(u"cannot publish: "_s + why);
        m_publisher.reset();
        if (m_delegate)
            m_delegate->didOccurError(kRtcErrorMediaFailed);
        return;
    }
    m_capture->rtpTarget().set(publisher->videoSource(), publisher->audioSource());
    // Each new publisher starts bitrate adaptation again from the configured rate.
    m_videoKbps = m_capture->config().videoKbps;
    m_capture->setVideoBitrate(m_videoKbps);
    updateSending();
    watchMediaConnection();
}

QJsonArray MediaRtcEngine::descriptions() const
{
    // One entry per stream whose mid the publisher has; empty without a publisher. Example: audio
    // muted and video on gives audio with "audio:off" and video with "video:on".
    QJsonArray list;
    if (!m_publisher)
        return list;
    if (!m_publisher->audioMid().isEmpty())
        list.append(QJsonObject{{u"mid"_s, m_publisher->audioMid()}, {u"description"_s, descriptionOf("audio", !m_audioMuted)}});
    if (!m_publisher->videoMid().isEmpty())
        list.append(QJsonObject{{u"mid"_s, m_publisher->videoMid()}, {u"description"_s, descriptionOf("video", !m_videoMuted)}});
    return list;
}

void MediaRtcEngine::sendConfigure()
{
    // Sent only after webrtcup. Mute changes made earlier reach the server when webrtcup itself
    // calls this.
    if (!m_publisherUp || !m_janus || !m_publisher)
        return;
    m_janus->message(m_publisherHandle, {{u"request"_s, u"configure"_s}, {u"descriptions"_s, descriptions()}}, {}, {});
}

void MediaRtcEngine::updateRemote(const QJsonObject &publisher)
{
    const quint64 uid = uidOf(publisher.value(u"id"_s));
    // Unparseable ids (0) and this user's own feed are ignored.
    if (uid == 0 || uid == m_uid)
        return;
    bool hasAudio = false, hasVideo = false, audioMuted = false, videoMuted = false;
    for (const QJsonValue &v : publisher.value(u"streams"_s).toArray()) {
        const QJsonObject s = v.toObject();
        // Disabled streams count as absent.
        if (s.value(u"disabled"_s).toBool())
            continue;
        const QString type = s.value(u"type"_s).toString();
        const QString description = s.value(u"description"_s).toString();
        if (type == u"audio"_s) {
            hasAudio = true;
            // Only the exact "audio:off" counts as muted; any other description means on, per
            // descriptionOf's convention.
            audioMuted = description == u"audio:off"_s;
        } else if (type == u"video"_s) {
            hasVideo = true;
            videoMuted = description == u"video:off"_s;
        }
    }
    const bool known = m_remotes.contains(uid);
    // operator[] creates the entry for a uid seen for the first time.
    Remote &r = m_remotes[uid];
    if (!known) {
        r.uid = uid;
        r.hasAudio = hasAudio;
        r.hasVideo = hasVideo;
        r.audioMuted = audioMuted;
        r.videoMuted = videoMuted;
        const auto state = [](bool has, bool muted) { return QLatin1String(has ? (muted ? "off" : "on") : "none"); };
        log(u"user %1 in the room (audio %2, video %3)"_s.arg(uid).arg(state(hasAudio, audioMuted), state(hasVideo, videoMuted)));
        if (m_delegate) {
            m_delegate->didJoinedOfUid(uid, elapsedMs());
            // For a new user, audio is reported muted when it is absent or off. Video is reported
            // as muted or unmuted when present, and as disabled when absent.
            m_delegate->didAudioMuted(!hasAudio || audioMuted, uid);
            if (hasVideo)
                m_delegate->didVideoMuted(videoMuted, uid);
            else
                m_delegate->didVideoEnabled(false, uid);
        }
    } else {
        // Audio counts as muted when it is absent or off. So a change from off to absent reports
        // nothing, since both sides are true.
        const bool audioChanged = (!r.hasAudio || r.audioMuted) != (!hasAudio || audioMuted);
        // A video this machine cannot decode stays off whatever its publisher does with it.
        const bool videoPresenceChanged = r.hasVideo != hasVideo && !r.videoUndecodable;
        const bool videoMuteChanged = hasVideo && r.hasVideo && r.videoMuted != videoMuted && !r.videoUndecodable;
        const bool streamsChanged = r.hasAudio != hasAudio || r.hasVideo != hasVideo;
        r.hasAudio = hasAudio;
        r.hasVideo = hasVideo;
        r.audioMuted = audioMuted;
        r.videoMuted = videoMuted;
        if (m_delegate) {
            if (audioChanged)
                m_delegate->didAudioMuted(!hasAudio || audioMuted, uid);
            if (videoPresenceChanged)
                m_delegate->didVideoEnabled(hasVideo, uid);
            if (videoMuteChanged)
                m_delegate->didVideoMuted(videoMuted, uid);
        }
        // Only a change in which stream types exist forces a new subscription; mute changes do
        // not. It is reset only if a subscription exists or is under way.
        if (streamsChanged && (r.pipeline || r.subscribing)) {
            // Another set of streams: a new subscription to it (subscriptions do not follow
            // their publisher by themselves).
            r.pipeline.reset();
            if (r.handle && m_janus)
                m_janus->detach(r.handle);
            r.handle = 0;
            r.subscribing = false;
            r.firstPictureReported = false;
            r.pendingCandidates.clear();
            r.selectedPair.clear();
        }
    }
    // This also retries after a refused or failed subscription, on the next publishers event for
    // this uid.
    if (!r.pipeline && !r.subscribing && (hasAudio || hasVideo))
        subscribe(uid);
}

// Subscribes to one remote's feed. It attaches a new handle, joins as subscriber, and answers the
// server's offer with a SubscriberPipeline.
void MediaRtcEngine::subscribe(quint64 uid)
{
    if (!m_janus || !m_inRoom || !m_mediaChecked || !m_mediaUnavailable.isEmpty()) {
        // Subscribed once the media is ready (the next publishers event, or below).
        if (m_janus && m_inRoom && !m_mediaChecked) {
            const quint64 generation = m_generation;
            whenMediaReady([this, uid, generation] {
                if (generation == m_generation && m_remotes.contains(uid) && !m_remotes[uid].pipeline
                    && !m_remotes[uid].subscribing)
                    subscribe(uid);
            });
        }
        return;
    }
    Remote &r = m_remotes[uid];
    // Marks a subscription under way so updateRemote does not start a second one while attach and
    // join are in flight.
    r.subscribing = true;
    JanusClient *janus = m_janus.get();
    const QString channel = m_channel;
    janus->attach(QLatin1String(kVideoRoom), [this, janus, uid, channel](qint64 handle, const QString &why) {
        // Dropped if the client was replaced or the remote removed meanwhile.
        if (janus != m_janus.get() || !m_remotes.contains(uid))
            return;
        Remote &r = m_remotes[uid];
        if (!handle) {
            r.subscribing = false;
            log(u"cannot subscribe to %1: %2"_s.arg(uid).arg(why));
            return;
        }
        r.handle = handle;
        const QJsonObject join{{u"request"_s, u"join"_s},
                               {u"ptype"_s, u"subscriber"_s},
                               {u"room"_s, channel},
                               // A subscription that renegotiates by itself when its publisher goes
                               // races with its own removal here.
                               {u"autoupdate"_s, false},
                               {u"streams"_s, QJsonArray{QJsonObject{{u"feed"_s, QString::number(uid)}}}}};
        janus->message(handle, join, {}, [this, janus, uid, handle](const QJsonObject &answer) {
            // Comparing the handle drops answers for a subscription that updateRemote has already
            // replaced.
            if (janus != m_janus.get() || !m_remotes.contains(uid) || m_remotes[uid].handle != handle)
                return;
            Remote &r = m_remotes[uid];
            int code = 0;
            const QString error = JanusClient::errorOf(answer, &code);
            const QString offer = answer.value(u"jsep"_s).toObject().value(u"sdp"_s).toString();
            if (!error.isEmpty() || offer.isEmpty()) {
                // "No such feed": the publisher is not up yet; its next announcement brings it.
                log(u"subscription to %1 refused (%2): %3"_s.arg(uid).arg(code).arg(error));
                // The handle is detached and cleared, so the next publishers event for this uid
                // subscribes again through updateRemote.
                janus->detach(handle);
                r.handle = 0;
                r.subscribing = false;
                // Only refusals other than kNoSuchFeed raise an error.
                if (code != kNoSuchFeed && m_delegate)
                    m_delegate->didOccurError(kRtcErrorServerRefused);
                return;
            }
            noteRemoteCandidates(offer);
            // The playback may be null, as when there is no speaker.
            r.pipeline = std::make_unique<SubscriberPipeline>(uid, m_active.jitterBufferMs, m_relay, this, m_iceAddress,
                                                              m_playback.get());
            r.pipeline->setIceServers(m_iceServers, m_active.relayOnly);
            SubscriberPipeline *pipeline = r.pipeline.get();
            // current() matches this exact pipeline, so callbacks from a replaced or removed one
            // are dropped.
            const auto current = [this, uid, pipeline] {
                return m_remotes.contains(uid) && m_remotes[uid].pipeline.get() == pipeline;
            };
            // The local answer goes to the server with a start request.
            pipeline->onLocalDescription = [this, janus, handle, current](const QString &sdp) {
                if (!current() || janus != m_janus.get())
                    return;
                janus->message(handle, {{u"request"_s, u"start"_s}}, {{u"type"_s, u"answer"_s}, {u"sdp"_s, sdp}}, {});
            };
            pipeline->onLocalCandidate = [this, janus, handle, current](int mline, const QString &candidate) {
                if (!current() || janus != m_janus.get())
                    return;
                if (!candidate.isEmpty())
                    noteLocalCandidate(candidate);
                janus->trickle(handle, candidate.isEmpty()
                                           ? QJsonObject()
                                           : QJsonObject{{u"sdpMLineIndex"_s, mline}, {u"candidate"_s, candidate}});
            };
            // The state is logged even for stale pipelines, but only the current one affects the
            // media-failure report.
            pipeline->onConnectionState = [this, uid, current](const QString &state) {
                log(u"subscription to %1: connection %2"_s.arg(uid).arg(state));
                if (current())
                    onMediaConnectionState(state);
            };
            pipeline->onPicture = [this, uid, current](const QImage &picture) {
                if (current())
                    onRemotePicture(uid, picture);
            };
            pipeline->onUndecodable = [this, uid, current](bool video, const QString &why) {
                if (current())
                    onUndecodable(uid, video, why);
            };
            QString why;
            if (!pipeline->start(&why)) {
                log(u"cannot receive %1: %2"_s.arg(uid).arg(why));
                r.pipeline.reset();
                r.subscribing = false;
                if (m_delegate)
                    m_delegate->didOccurError(kRtcErrorMediaFailed);
                return;
            }
            // From here on the pipeline itself blocks a second subscription.
            r.subscribing = false;
            pipeline->setRemoteOffer(offer);
            // Candidates that came before the pipeline existed are applied after the offer is set.
            for (const auto &[mline, candidate] : std::exchange(r.pendingCandidates, {}))
                pipeline->addRemoteCandidate(mline, candidate);
            watchMediaConnection();
        });
    });
}

void MediaRtcEngine::removeRemote(quint64 uid, unsigned reason)
{
    // Unknown uids are ignored.
    auto it = m_remotes.find(uid);
    if (it == m_remotes.end())
        return;
    // Detaching after the pipeline is gone tells the server to drop the subscription.
    it->second.pipeline.reset(); // stopped before anything it reports to changes
    if (it->second.handle && m_janus)
        m_janus->detach(it->second.handle);
    m_remotes.erase(it);
    // The surface is blanked but stays mapped, so it shows the user again if they return.
    if (RtcRenderSurface *surface = m_remoteSurfaces.value(uid))
        surface->renderFrame(QImage());
    log(u"user %1 offline (%2)"_s.arg(uid).arg(QLatin1String(reason == kRtcUserOfflineQuit ? "left" : "dropped")));
    if (m_delegate)
        m_delegate->didOfflineOfUid(uid, reason);
}

void MediaRtcEngine::onRemotePicture(quint64 uid, const QImage &picture)
{
    // Reached only through the current() check, so the uid is present in m_remotes.
    Remote &r = m_remotes[uid];
    if (RtcRenderSurface *surface = m_remoteSurfaces.value(uid))
        surface->renderFrame(picture);
    // Reported once per subscription; pipelineFailed clears the flag when resubscribing.
    if (!r.firstPictureReported) {
        r.firstPictureReported = true;
        log(u"first picture of %1 after %2 ms"_s.arg(uid).arg(elapsedMs()));
        if (m_delegate)
            m_delegate->firstRemoteVideoDecoded(uid, picture.size(), elapsedMs());
    }
}

void MediaRtcEngine::onUndecodable(quint64 uid, bool video, const QString &why)
{
    Remote &r = m_remotes[uid];
    // Undecodable audio is only logged.
    if (!video) {
        log(u"cannot play the audio of %1: %2"_s.arg(uid).arg(why));
        return;
    }
    if (r.videoUndecodable)
        return;
    // The flag sticks for the life of the Remote entry, so later video presence and mute changes
    // are not reported, and remoteStats shows video muted.
    r.videoUndecodable = true;
    log(u"cannot show the video of %1: %2; shown as off"_s.arg(uid).arg(why));
    if (m_delegate && r.hasVideo)
        m_delegate->didVideoEnabled(false, uid);
}

void MediaRtcEngine::pipelineFailed(const void *pipeline, const QString &why)
{
    log(u"media failed: "_s + why);
    // The capture is dropped and stopCapture unhooks it from the publisher, which then sends
    // nothing.
    if (pipeline == m_capture.get()) {
        stopCapture();
        if (m_delegate)
            m_delegate->didOccurError(kRtcErrorMediaFailed);
        return;
    }
    if (pipeline == m_publisher.get()) {
        onConnectionLost(u"the media connection failed"_s);
        return;
    }
    if (pipeline == m_playback.get()) {
        // Subscribers go before the playback they push into. Their Remote entries stay, without
        // pipelines.
        for (auto &[uid, r] : m_remotes)
            r.pipeline.reset(); // they push into the playback
        m_playback.reset();
        return;
    }
    // A failed subscriber is detached and subscribed again at once.
    for (auto &[uid, r] : m_remotes) {
        if (r.pipeline.get() == pipeline) {
            r.pipeline.reset();
            if (r.handle && m_janus)
                m_janus->detach(r.handle);
            r.handle = 0;
            r.firstPictureReported = false;
            r.selectedPair.clear();
            subscribe(r.uid);
            return;
        }
    }
}

// ---------------------------------------------------------------- quality

unsigned MediaRtcEngine::rating(double lossFraction, double roundTripMs)
{
    // Returns 1 (best) to 5; a band needs both loss and round trip under its limits. Example: loss
    // 0.03 with 100 ms fails band 1 on loss and gives 2. Loss 0.01 with 400 ms gives 3.
    if (lossFraction < 0.02 && roundTripMs < 150)
        return 1;
    if (lossFraction < 0.05 && roundTripMs < 300)
        return 2;
    if (lossFraction < 0.10 && roundTripMs < 500)
        return 3;
    if (lossFraction < 0.20 && roundTripMs < 1000)
        return 4;
    return 5;
}

int MediaRtcEngine::nextVideoBitrateKbps(int currentKbps, double lossFraction, qint64 estimateBps, int maxKbps)
{
    // Loss above 10% cuts the rate by half the loss fraction, loss below 2% adds 8% plus 1, and
    // anything between keeps it. Example at 1000 kbit/s: loss 0.2 gives 900, loss 0.01 gives 1081,
    // and a server estimate of 800000 bit/s then caps it at 800.
    double next = currentKbps;
    if (lossFraction > 0.10)
        next = currentKbps * (1.0 - 0.5 * lossFraction);
    else if (lossFraction < 0.02)
        next = currentKbps * 1.08 + 1;
    if (estimateBps > 0)
        next = std::min(next, double(estimateBps) / 1000.0);
    // When maxKbps is below kMinVideoKbps, the floor drops to maxKbps, and std::max keeps clamp's
    // bounds ordered.
    const int floor = std::min(kMinVideoKbps, maxKbps);
    return std::clamp(int(next), floor, std::max(floor, maxKbps));
}

void MediaRtcEngine::pollQuality()
{
    // Runs every kStatsIntervalMs from m_stats. It reports the previous round's ratings, then
    // requests new statistics that arrive asynchronously.
    if (!m_inRoom)
        return;
    // The answers of the last round (the statistics come back on their own time).
    unsigned rx = 0;
    for (const auto &[uid, r] : m_remotes)
        rx = std::max(rx, r.rxRating);
    // uid 0 is the local line. Nothing is reported until some rating exists, since 0 means none
    // and onJoinedRoom resets m_txRating.
    if (m_delegate && (m_txRating || rx))
        m_delegate->networkQuality(0, m_txRating, rx);
    pollSelectedPairs();
    const quint64 generation = m_generation;
    if (m_publisher)
        m_publisher->requestQuality([this, generation](const PeerPipeline::Quality &q) {
            if (generation != m_generation || !q.valid)
                return;
            m_txRating = rating(q.lossFraction, q.roundTripMs);
            // The sender follows what the connection takes.
            if (m_capture && m_publisher && m_videoKbps > 0) {
                const int next = nextVideoBitrateKbps(m_videoKbps, q.lossFraction, m_publisher->serverEstimateBps(),
                                                      m_active.videoBitrateKbps);
                if (next != m_videoKbps) {
                    // Logged only for a change of a tenth or more. Example: 1000 to 1081 (81 × 10
                    // < 1000) is silent, while 1000 to 900 is logged.
                    if (std::abs(next - m_videoKbps) * 10 >= m_videoKbps)
                        log(u"video at %1 kbit/s (loss %2 %, server estimate %3 kbit/s)"_s.arg(next)
                                .arg(q.lossFraction * 100, 0, 'f', 1)
                                .arg(m_publisher->serverEstimateBps() / 1000));
                    m_videoKbps = next;
                    m_capture->setVideoBitrate(next);
                }
            }
        });
    for (auto &[uid, r] : m_remotes) {
        if (!r.pipeline)
            continue;
        r.pipeline->requestQuality([this, generation, uid = uid](const PeerPipeline::Quality &q) {
            if (generation != m_generation || !q.valid || !m_remotes.contains(uid))
                return;
            // The loss of what arrives, and a jitter far beyond the buffer.
            const unsigned rating = std::max(MediaRtcEngine::rating(q.lossFraction, 0), q.jitterMs > 100 ? 4u : 1u);
            m_remotes[uid].rxRating = rating;
            if (m_delegate)
                m_delegate->networkQuality(uid, m_txRating, rating);
        });
    }
}

// ---------------------------------------------------------------- switches and surfaces

int MediaRtcEngine::muteLocalAudioStream(bool mute)
{
    // Stored even without capture or publisher; it applies as soon as they exist.
    m_audioMuted = mute;
    updateSending();
    sendConfigure();
    return 0;
}

int MediaRtcEngine::muteLocalVideoStream(bool mute)
{
    m_videoMuted = mute;
    updateSending();
    sendConfigure();
    return 0;
}

int MediaRtcEngine::muteAllRemoteAudioStreams(bool mute)
{
    // Stored so a playback built later starts muted too.
    m_speakerMuted = mute;
    if (m_playback)
        m_playback->setMuted(mute);
    return 0;
}

int MediaRtcEngine::setupLocalVideo(const RtcVideoCanvas *canvas)
{
    // The previous local surface is blanked before it is replaced.
    if (m_localSurface)
        m_localSurface->renderFrame(QImage());
    m_localSurface = canvas ? canvas->view : nullptr;
    return 0;
}

int MediaRtcEngine::setupRemoteVideo(const RtcVideoCanvas *canvas)
{
    // A null canvas blanks and unmaps every remote surface.
    if (!canvas) {
        for (RtcRenderSurface *s : std::as_const(m_remoteSurfaces))
            s->renderFrame(QImage());
        m_remoteSurfaces.clear();
        return 0;
    }
    // A uid's old surface is blanked unless it is the same view. A canvas with a null view just
    // unmaps the uid.
    if (RtcRenderSurface *old = m_remoteSurfaces.take(canvas->uid); old && old != canvas->view)
        old->renderFrame(QImage());
    if (canvas->view)
        m_remoteSurfaces.insert(canvas->uid, canvas->view);
    return 0;
}

int MediaRtcEngine::startPreview()
{
    m_previewing = true;
    // Reset so the first frame of this preview is reported again.
    m_firstLocalReported = false;
    // With no server in either set of options, preview does nothing, though m_previewing stays
    // set.
    if (m_options.serverUrl.isEmpty() && m_active.serverUrl.isEmpty())
        return 0; // no media engine wanted: nothing to show
    // Outside a join, the preview uses the latest options.
    if (!m_joined)
        m_active = m_options;
    const quint64 generation = m_generation;
    whenMediaReady([this, generation] {
        if (generation != m_generation || !m_previewing)
            return;
        if (ensureCapture())
            m_capture->setPreviewing(true);
    });
    return 0;
}

int MediaRtcEngine::stopPreview()
{
    m_previewing = false;
    if (m_capture)
        m_capture->setPreviewing(false);
    if (m_localSurface)
        m_localSurface->renderFrame(QImage());
    // While joined, the capture stays because publishing uses it.
    if (!m_joined)
        stopCapture();
    return 0;
}

// ---------------------------------------------------------------- statistics

RtcRemoteStats MediaRtcEngine::remoteStats(quint64 uid) const
{
    const auto it = m_remotes.find(uid);
    // An unknown uid gives default statistics.
    if (it == m_remotes.end())
        return {};
    RtcRemoteStats s = it->second.pipeline ? it->second.pipeline->stats() : RtcRemoteStats{};
    s.audioMuted = !it->second.hasAudio || it->second.audioMuted;
    // Undecodable video counts as muted, matching what the delegate was told.
    s.videoMuted = !it->second.hasVideo || it->second.videoMuted || it->second.videoUndecodable;
    return s;
}

RtcEngineStats MediaRtcEngine::engineStats() const
{
    // Paths come from the publisher and from each subscription that has one.
    QStringList pairs;
    if (!m_publisherPair.isEmpty())
        pairs << m_publisherPair;
    for (const auto &[uid, r] : m_remotes) {
        if (!r.selectedPair.isEmpty())
            pairs << r.selectedPair;
    }
    RtcEngineStats stats{m_inRoom, m_localCandidates, m_remoteCandidates, pairs};
    if (m_capture) {
        stats.encodedVideoFrames = m_capture->encodedVideoPackets();
        stats.encodedAudioFrames = m_capture->encodedAudioPackets();
    }
    return stats;
}

// ---------------------------------------------------------------- media connections

bool MediaRtcEngine::anyMediaConnected() const
{
    // True as soon as the publisher or any subscriber reports "connected".
    if (m_publisher && m_publisher->connectionState() == u"connected"_s)
        return true;
    for (const auto &[uid, r] : m_remotes) {
        if (r.pipeline && r.pipeline->connectionState() == u"connected"_s)
            return true;
    }
    return false;
}

void MediaRtcEngine::watchMediaConnection()
{
    // Started when a publisher or subscriber starts, but only if no failure is already reported,
    // the timer is idle and nothing is connected.
    if (!m_mediaFailed && !m_mediaConnect.isActive() && !anyMediaConnected())
        m_mediaConnect.start();
}

void MediaRtcEngine::onMediaConnectionState(const QString &state)
{
    if (state == u"connected"_s) {
        m_mediaConnect.stop();
        // A recovery is reported only if a failure was reported before.
        if (std::exchange(m_mediaFailed, false)) {
            log(u"audio/video connected after %1 ms"_s.arg(elapsedMs()));
            if (m_delegate)
                m_delegate->mediaConnectionFailed(false);
        }
        pollSelectedPairs();
    } else if (state == u"failed"_s && !anyMediaConnected()) {
        reportMediaFailed(u"ICE failed on every path"_s);
    }
}

void MediaRtcEngine::reportMediaFailed(const QString &why)
{
    m_mediaConnect.stop();
    // Reported once until some connection succeeds.
    if (std::exchange(m_mediaFailed, true))
        return;
    log(u"audio/video could not connect: %1; still trying"_s.arg(why));
    if (m_delegate)
        m_delegate->mediaConnectionFailed(true);
}

void MediaRtcEngine::pollSelectedPairs()
{
    // Only changed paths are stored and logged. Callbacks check the generation and the pipeline so
    // late answers are dropped.
    const quint64 generation = m_generation;
    if (m_publisher) {
        PublisherPipeline *publisher = m_publisher.get();
        publisher->requestSelectedPair([this, generation, publisher](const QString &pair) {
            if (generation != m_generation || publisher != m_publisher.get() || pair == m_publisherPair)
                return;
            m_publisherPair = pair;
            if (!pair.isEmpty())
                log(u"publisher path: "_s + pair);
        });
    }
    for (auto &[uid, r] : m_remotes) {
        if (!r.pipeline)
            continue;
        SubscriberPipeline *pipeline = r.pipeline.get();
        pipeline->requestSelectedPair([this, generation, uid = uid, pipeline](const QString &pair) {
            const auto it = m_remotes.find(uid);
            if (generation != m_generation || it == m_remotes.end() || it->second.pipeline.get() != pipeline
                || it->second.selectedPair == pair)
                return;
            it->second.selectedPair = pair;
            if (!pair.isEmpty())
                log(u"path from %1: %2"_s.arg(uid).arg(pair));
        });
    }
}

void MediaRtcEngine::noteLocalCandidate(const QString &candidate)
{
    log(u"local candidate "_s + candidate);
    // Kept for engineStats.
    m_localCandidates << candidate;
}

void MediaRtcEngine::noteRemoteCandidates(const QString &sdp)
{
    // With MultilineOption, ^ matches each line start. The capture drops "a=" and stops before the
    // line ending.
    static const QRegularExpression line(u"^a=(candidate:[^\\r\\n]*)"_s, QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(sdp); it.hasNext();) {
        const QString candidate = it.next().captured(1);
        log(u"server candidate "_s + candidate);
        m_remoteCandidates << candidate;
    }
}

} // namespace platform::media
