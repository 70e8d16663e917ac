#include "platform/RtcEngine.h"

#include <QElapsedTimer>
#include <QLinearGradient>
#include <QObject>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace platform {

namespace {

RtcEngine::Factory &testFactory()
{
    static RtcEngine::Factory factory;
    return factory;
}

// The own camera's stand-in picture: a soft background with a head and shoulders, 4:3.
QImage placeholderCameraPicture()
{
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, 240);
    bg.setColorAt(0, QColor(0x4A, 0x6F, 0x8F));
    bg.setColorAt(1, QColor(0x25, 0x3A, 0x4D));
    p.fillRect(image.rect(), bg);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0xD3, 0xB8));
    p.drawEllipse(QPointF(160, 100), 42, 48);
    QPainterPath body;
    body.moveTo(70, 240);
    body.cubicTo(80, 170, 240, 170, 250, 240);
    body.closeSubpath();
    p.setBrush(QColor(0x39, 0xB8, 0x44));
    p.drawPath(body);
    p.end();
    return image;
}

// Joins "channels" on this machine: no media leaves it and no remote user appears.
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
        if (channel.isEmpty())
            return -2;
        const quint64 generation = ++m_generation;
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(kJoinDelayMs, &m_context, [this, generation, channel, uid, clock, joinSuccess] {
            if (generation != m_generation)
                return; // left meanwhile
            m_joined = true;
            const int elapsed = int(clock.elapsed());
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
        if (m_localSurface)
            m_localSurface->renderFrame(QImage());
        m_localSurface = canvas ? canvas->view : nullptr;
        if (m_previewing)
            showPreview();
        return 0;
    }
    int setupRemoteVideo(const RtcVideoCanvas *canvas) override
    {
        // Nobody else is on a local channel: the surface stays as it is.
        Q_UNUSED(canvas);
        return 0;
    }
    int startPreview() override
    {
        if (!m_videoEnabled)
            return -1;
        m_previewing = true;
        const quint64 generation = m_previewGeneration;
        QTimer::singleShot(kFirstFrameDelayMs, &m_context, [this, generation] {
            if (generation == m_previewGeneration && m_previewing)
                showPreview();
        });
        return 0;
    }
    int stopPreview() override
    {
        ++m_previewGeneration;
        m_previewing = false;
        if (m_localSurface)
            m_localSurface->renderFrame(QImage());
        return 0;
    }

private:
    static constexpr int kJoinDelayMs = 50;
    static constexpr int kFirstFrameDelayMs = 100;

    void showPreview()
    {
        if (!m_localSurface)
            return;
        const QImage picture = placeholderCameraPicture();
        m_localSurface->renderFrame(picture);
        if (!m_firstFrameReported) {
            m_firstFrameReported = true;
            if (m_delegate)
                m_delegate->firstLocalVideoFrame(picture.size(), kFirstFrameDelayMs);
        }
    }

    RtcEngineDelegate *m_delegate = nullptr;
    QObject m_context; // drops pending callbacks with the engine
    quint64 m_generation = 0;
    quint64 m_previewGeneration = 0;
    bool m_joined = false;
    bool m_videoEnabled = false;
    bool m_previewing = false;
    bool m_localVideoMuted = false;
    bool m_firstFrameReported = false;
    RtcRenderSurface *m_localSurface = nullptr;
};

} // namespace

std::unique_ptr<RtcEngine> RtcEngine::create(const QString &appId, RtcEngineDelegate *delegate)
{
    if (testFactory())
        return testFactory()(appId, delegate);
    return std::make_unique<LocalRtcEngine>(delegate);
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

} // namespace platform
