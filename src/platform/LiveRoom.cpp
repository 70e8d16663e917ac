#include "platform/LiveRoom.h"

#include <QObject>
#include <QTimer>

namespace platform {

namespace {

class LocalLiveRoom : public LiveRoomApi
{
public:
    void setDelegate(LiveRoomDelegate *delegate) override { m_delegate = delegate; }
    bool loginRoom(const QString &roomId, int, LoginCompletion completion) override
    {
        if (roomId.isEmpty())
            return false;
        QTimer::singleShot(0, &m_context, [completion] {
            if (completion)
                completion(0, {});
        });
        return true;
    }
    bool logoutRoom() override { return true; }
    bool requestJoinLive(std::function<void(int)> completion) override
    {
        QTimer::singleShot(0, &m_context, [completion] {
            if (completion)
                completion(0);
        });
        return true;
    }
    bool respondJoinLiveReq(int, int) override { return true; }
    bool respondInviteJoinLiveReq(int, int) override { return true; }
    bool startPlayingStream(const QString &streamId, RtcRenderSurface *) override { return !streamId.isEmpty(); }
    bool setViewMode(int, const QString &) override { return true; }
    bool stopPlayingStream(const QString &) override { return true; }
    bool setAVConfigPreset(int) override { return true; }
    bool setFrontCam(bool) override { return true; }
    bool enableMic(bool) override { return true; }
    bool enableCamera(bool) override { return true; }
    bool enableSpeaker(bool) override { return true; }
    bool enableBeautifying(int) override { return true; }
    bool setPreviewView(RtcRenderSurface *view) override
    {
        m_preview = view;
        return true;
    }
    bool startPreview() override { return true; }
    bool stopPreview() override
    {
        if (m_preview)
            m_preview->renderFrame(QImage());
        return true;
    }
    bool setPreviewViewMode(int) override { return true; }
    bool setAudioChannelCount(int) override { return true; }
    bool startPublishing(const QString &, const QString &, int) override { return true; }
    bool stopPublishing() override { return true; }
    bool enableTrafficControl(bool, int) override { return true; }

private:
    LiveRoomDelegate *m_delegate = nullptr;
    RtcRenderSurface *m_preview = nullptr;
    QObject m_context;
};

} // namespace

std::unique_ptr<LiveRoomApi> LiveRoomApi::create(quint32 appId, const QByteArray &appSignature, bool testEnvironment,
                                                 const QString &userId, const QString &userName)
{
    Q_UNUSED(appId);
    Q_UNUSED(testEnvironment);
    Q_UNUSED(userId);
    Q_UNUSED(userName);
    if (appSignature.isEmpty())
        return nullptr;
    return std::make_unique<LocalLiveRoom>();
}

} // namespace platform
