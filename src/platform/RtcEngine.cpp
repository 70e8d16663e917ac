/*
 * Creates engines, a test factory first, else the media engine or LocalRtcEngine by build option.
 * LocalRtcEngine fakes joining with a delayed callback and a generation counter that cancels stale
 * joins. Also holds FakeRtcEngine's recording members, readTimeCode, which reads light and dark
 * blocks from a picture's top rows, and parseIceUrl, which checks STUN and TURN URLs.
 */
#include "platform/RtcEngine.h"

#ifdef ZDR_HAVE_MEDIA
#include "platform/media/MediaRtcEngine.h"
#endif

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

#include <optional>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

// Empty until setFactoryForTesting sets it; create tests it with operator bool.
RtcEngine::Factory &testFactory()
{
    static RtcEngine::Factory factory;
    return factory;
}

// Joins "channels" on this machine: no media leaves it and no remote user appears. There is no
// camera behind it, so it renders no picture and reports no first frame: the lesson keeps the own
// tile's placeholder, as it does for a pupil without a camera.
class LocalRtcEngine : public RtcEngine
{
public:
    explicit LocalRtcEngine(RtcEngineDelegate *delegate) : m_delegate(delegate) {}

    void setDelegate(RtcEngineDelegate *delegate) override { m_delegate = delegate; }
    int enableVideo() override
    {
        m_videoEnabled = true;
        return 0;
    }
    int setChannelProfile(int) override { return 0; }
    int setLogFile(const QString &) override { return 0; }
    int setVideoProfile(int, bool) override { return 0; }

    int joinChannel(const QString &, const QString &channel, const QString &, quint64 uid,
                    JoinSuccess joinSuccess) override
    {
        // An empty channel name fails at once with -2 and starts no timer.
        if (channel.isEmpty())
            return -2;
        // Each join and leave bumps the generation, so join (1) then leave (2) makes the 50 ms
        // callback see 1 != 2 and return without joining.
        const quint64 generation = ++m_generation;
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(kJoinDelayMs, &m_context, [this, generation, channel, uid, clock, joinSuccess] {
            if (generation != m_generation)
                return; // left meanwhile
            m_joined = true;
            const int elapsed = int(clock.elapsed());
            // A per-call joinSuccess block replaces the delegate's didJoinChannel; only one of
            // them runs for a join.
            if (joinSuccess)
                joinSuccess(channel, uid, elapsed);
            else if (m_delegate)
                m_delegate->didJoinChannel(channel, uid, elapsed);
        });
        return 0;
    }
    int leaveChannel() override
    {
        ++m_generation;
        // didLeaveChannel is posted only when a join had completed; leaving before the timer fires
        // cancels the join silently.
        const bool was = m_joined;
        m_joined = false;
        if (was && m_delegate)
            QTimer::singleShot(0, &m_context, [this] {
                if (m_delegate)
                    m_delegate->didLeaveChannel();
            });
        return 0;
    }
    int muteLocalAudioStream(bool) override { return 0; }
    int muteAllRemoteAudioStreams(bool) override { return 0; }
    int muteLocalVideoStream(bool mute) override
    {
        m_localVideoMuted = mute;
        return 0;
    }
    int setupLocalVideo(const RtcVideoCanvas *canvas) override
    {
        // The previous surface is cleared with a null image before a new one, or none for a null
        // canvas, is bound.
        if (m_localSurface)
            m_localSurface->renderFrame(QImage());
        m_localSurface = canvas ? canvas->view : nullptr;
        return 0;
    }
    int setupRemoteVideo(const RtcVideoCanvas *canvas) override
    {
        // Nobody else is on a local channel: the surface stays as it is.
        Q_UNUSED(canvas);
        return 0;
    }
    int startPreview() override { return m_videoEnabled ? 0 : -1; }
    int stopPreview() override
    {
        if (m_localSurface)
            m_localSurface->renderFrame(QImage());
        return 0;
    }

private:
    static constexpr int kJoinDelayMs = 50;

    RtcEngineDelegate *m_delegate = nullptr;
    QObject m_context; // drops pending callbacks with the engine
    quint64 m_generation = 0;
    bool m_joined = false;
    bool m_videoEnabled = false;
    bool m_localVideoMuted = false;
    RtcRenderSurface *m_localSurface = nullptr;
};

} // namespace

std::optional<quint32> readTimeCode(const QImage &picture)
{
    // Each block needs at least 4 pixels of width and the picture twice the code rows in height;
    // otherwise there is no code.
    if (picture.isNull() || picture.width() < kTimeCodeBits * 4 || picture.height() < kTimeCodeRows * 2)
        return std::nullopt;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const double blockWidth = double(rgb.width()) / kTimeCodeBits;
    quint32 code = 0;
    // Each block is read in its middle, away from the edges that the encoder blurs; a block that
    // is neither clearly light nor clearly dark means the row holds no code.
    const int y0 = kTimeCodeRows / 4;
    const int y1 = kTimeCodeRows - kTimeCodeRows / 4;
    for (int bit = 0; bit < kTimeCodeBits; ++bit) {
        // With blockWidth 20, bit 3 averages x 65 to 74 (3*20+5 up to 4*20-5), the middle half of
        // its block; y0..y1-1 is the middle half of the code rows.
        const int x0 = int(bit * blockWidth + blockWidth / 4);
        const int x1 = int((bit + 1) * blockWidth - blockWidth / 4);
        qint64 sum = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
            for (int x = x0; x < x1; ++x) {
                sum += qGray(line[x]);
                ++n;
            }
        }
        // A block with no sampled pixels gets 128, which falls in the ambiguous band and rejects
        // the picture.
        const int mean = n ? int(sum / n) : 128;
        if (mean > 80 && mean < 176)
            return std::nullopt;
        // Bits are taken most significant first: means of 200, 40, 190 give binary 101 = 5; a mean
        // of 120 anywhere gives no code.
        code = (code << 1) | (mean >= 176 ? 1u : 0u);
    }
    return code;
}

std::unique_ptr<RtcEngine> RtcEngine::create(const QString &appId, RtcEngineDelegate *delegate)
{
    if (testFactory())
        return testFactory()(appId, delegate);
#ifdef ZDR_HAVE_MEDIA
    // Without a server address (setMediaOptions) it behaves as the local engine does.
    return std::make_unique<media::MediaRtcEngine>(delegate);
#else
    return std::make_unique<LocalRtcEngine>(delegate);
#endif
}

void RtcEngine::setFactoryForTesting(Factory factory) { testFactory() = std::move(factory); }

int FakeRtcEngine::joinChannel(const QString &token, const QString &channel, const QString &info, quint64 uid,
                               JoinSuccess joinSuccess)
{
    Q_UNUSED(token);
    Q_UNUSED(info);
    joinedChannel = channel;
    joinedUid = uid;
    m_pendingJoin = std::move(joinSuccess);
    return record(QStringLiteral("joinChannel:") + channel);
}

void FakeRtcEngine::completeJoin(int elapsedMs)
{
    // std::exchange empties the pending block before it runs, so completeJoin calls it at most
    // once and a join made inside it stays pending.
    auto block = std::exchange(m_pendingJoin, {});
    if (block)
        block(joinedChannel, joinedUid, elapsedMs);
}

int FakeRtcEngine::setupLocalVideo(const RtcVideoCanvas *canvas)
{
    localCanvas = canvas ? *canvas : RtcVideoCanvas{};
    return record(canvas ? QStringLiteral("setupLocalVideo") : QStringLiteral("setupLocalVideo:nil"));
}

int FakeRtcEngine::setupRemoteVideo(const RtcVideoCanvas *canvas)
{
    remoteCanvas = canvas ? *canvas : RtcVideoCanvas{};
    return record(canvas ? QStringLiteral("setupRemoteVideo:%1").arg(canvas->uid)
                         : QStringLiteral("setupRemoteVideo:nil"));
}

std::optional<RtcIceUrl> parseIceUrl(const QString &url)
{
    RtcIceUrl parsed;
    // The scheme is the text before the first colon, compared lowercased; no colon or an empty
    // scheme is rejected.
    const qsizetype colon = url.indexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    parsed.scheme = url.left(colon).toLower();
    const bool secure = parsed.scheme == u"stuns"_s || parsed.scheme == u"turns"_s;
    if (!secure && parsed.scheme != u"stun"_s && parsed.scheme != u"turn"_s)
        return std::nullopt;
    QString rest = url.mid(colon + 1);
    if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
        const QString query = rest.mid(mark + 1);
        rest.truncate(mark);
        // Only a single transport=udp or transport=tcp query is accepted; mid(10) skips the ten
        // characters of "transport=".
        if (!query.startsWith(u"transport="_s))
            return std::nullopt;
        parsed.transport = query.mid(10).toLower();
        if (parsed.transport != u"udp"_s && parsed.transport != u"tcp"_s)
            return std::nullopt;
    }
    QString port;
    // turns:[2001:db8::1]:443?transport=tcp gives transport tcp, host 2001:db8::1 and port 443;
    // text after ] other than :port is rejected.
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        parsed.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return std::nullopt;
        port = after.mid(1);
    } else {
        // Without brackets the last colon splits host from port, so stun:example.org:3479 gives
        // example.org and 3479.
        const qsizetype last = rest.lastIndexOf(u':');
        parsed.host = last < 0 ? rest : rest.left(last);
        port = last < 0 ? QString() : rest.mid(last + 1);
    }
    // A host of letters, digits, dots and dashes (or an IPv6 address in brackets): nothing that
    // could carry user information or a path into the URI handed to the ICE agent.
    static const QRegularExpression hostName(u"^[A-Za-z0-9.-]+$"_s);
    // A bracketed IPv6 host fails the pattern but parses as an address; a host that is neither is
    // rejected.
    if (parsed.host.isEmpty() || (!hostName.match(parsed.host).hasMatch() && QHostAddress(parsed.host).isNull()))
        return std::nullopt;
    if (port.isEmpty()) {
        // No port means the standard defaults: 5349 for stuns and turns, 3478 for stun and turn.
        parsed.port = secure ? 5349 : 3478;
    } else {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // Text that is not a number, 0 and values above 65535 are rejected.
        if (!ok || value == 0 || value > 65535)
            return std::nullopt;
        parsed.port = quint16(value);
    }
    return parsed;
}

} // namespace platform
