/*
 * Keeps the kit-wide live-room settings in one static and records each setter as a "name:args"
 * entry in a list that lasts the whole process. initWithAppID builds the room through the test
 * factory when one is set. Otherwise it builds a LocalLiveRoom, which succeeds at everything
 * without a network. FakeLiveRoomApi records its calls too, and holds the login and join
 * completions until a test releases them with completeLogin or completeJoinLive.
 */
#include "platform/LiveRoom.h"

#include <QObject>
#include <QTimer>

#include <utility>

namespace platform {

namespace {

LiveRoomKitSettings &settings()
{
    static LiveRoomKitSettings s;
    return s;
}

LiveRoomApi::Factory &testFactory()
{
    static LiveRoomApi::Factory factory;
    return factory;
}

void recordKitCall(const QString &call)
{
    // Only tests read the list; without a fake room it holds the few set-up calls of one run.
    LiveRoomApi::callsForTesting().append(call);
}

// Logs into rooms on this machine only: no other user, no stream, nothing published.
class LocalLiveRoom : public LiveRoomApi
{
public:
    void setRoomDelegate(LiveRoomRoomDelegate *) override {}
    void setPublisherDelegate(LiveRoomPublisherDelegate *) override {}
    void setPlayerDelegate(LiveRoomPlayerDelegate *) override {}
    bool enableTrafficControl(bool, int) override { return true; }
    bool loginRoom(const QString &roomID, int, LoginCompletion completion) override
    {
        // An empty room ID is refused at once, and no completion is scheduled.
        if (roomID.isEmpty())
            return false;
        // The completion runs on a later turn of the event loop, never inside loginRoom. The zero
        // timer is tied to m_context, so a room destroyed first cancels it.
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
    // Succeeds only for a non-empty stream ID; the surface is not used.
    bool startPlayingStream(const QString &streamID, RtcRenderSurface *) override { return !streamID.isEmpty(); }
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
        // Clears the last surface given to setPreviewView by rendering an empty image. The pointer
        // is not owned and stays null when no surface was set.
        if (m_preview)
            m_preview->renderFrame(QImage());
        return true;
    }
    bool setPreviewViewMode(int) override { return true; }
    bool setAudioChannelCount(int) override { return true; }
    bool startPublishing(const QString &, const QString &, int) override { return true; }
    bool stopPublishing() override { return true; }

private:
    RtcRenderSurface *m_preview = nullptr;
    QObject m_context;
};

// Turns true into "1" and false into "0", so a call reads, for example, "setUseTestEnv:1".
QString flag(bool v) { return QString::number(int(v)); }

} // namespace

void LiveRoomApi::setUseTestEnv(bool useTestEnv)
{
    settings().useTestEnv = useTestEnv;
    recordKitCall(QStringLiteral("setUseTestEnv:") + flag(useTestEnv));
}

void LiveRoomApi::enableExternalRender(bool enable)
{
    settings().externalRender = enable;
    recordKitCall(QStringLiteral("enableExternalRender:") + flag(enable));
}

void LiveRoomApi::setUserID(const QString &userID, const QString &userName)
{
    settings().userID = userID;
    settings().userName = userName;
    // For example, user "u1" with name "pupil" is recorded as "setUserID:u1:pupil".
    recordKitCall(QStringLiteral("setUserID:%1:%2").arg(userID, userName));
}

void LiveRoomApi::requireHardwareDecoder(bool require)
{
    settings().hardwareDecoder = require;
    recordKitCall(QStringLiteral("requireHardwareDecoder:") + flag(require));
}

void LiveRoomApi::requireHardwareEncoder(bool require)
{
    settings().hardwareEncoder = require;
    recordKitCall(QStringLiteral("requireHardwareEncoder:") + flag(require));
}

// Returns a copy, so later setters do not change what the caller holds.
LiveRoomKitSettings LiveRoomApi::kitSettings() { return settings(); }

std::unique_ptr<LiveRoomApi> LiveRoomApi::initWithAppID(quint32 appID, const QByteArray &appSignature,
                                                       InitCompletion completion)
{
    // An empty signature gives nullptr and records nothing, and the completion is never called.
    if (appSignature.isEmpty())
        return nullptr;
    // Only the signature's length is recorded. For example, app 7 with a 64-byte signature gives
    // "initWithAppID:7:64".
    recordKitCall(QStringLiteral("initWithAppID:%1:%2").arg(appID).arg(appSignature.size()));
    std::unique_ptr<LiveRoomApi> room =
        testFactory() ? testFactory()(appID, appSignature) : std::make_unique<LocalLiveRoom>();
    // The completion runs with 0 before the room is returned, and not at all when the factory
    // returned null.
    if (room && completion)
        completion(0);
    return room;
}

void LiveRoomApi::setFactoryForTesting(Factory factory) { testFactory() = std::move(factory); }

QStringList &LiveRoomApi::callsForTesting()
{
    // Never destroyed: a room torn down at process exit may still record into it.
    static auto *calls = new QStringList;
    return *calls;
}

void LiveRoomApi::resetForTesting()
{
    // Resets the settings and the call list only; a test factory stays set.
    settings() = {};
    callsForTesting().clear();
}

// Every recorded call reports success.
bool FakeLiveRoomApi::record(const QString &call)
{
    callsForTesting().append(call);
    return true;
}

bool FakeLiveRoomApi::loginRoom(const QString &roomID, int role, LoginCompletion completion)
{
    loggedInRoom = roomID;
    loginRole = role;
    // A new login replaces a completion still pending, which is then dropped without being called.
    m_pendingLogin = std::move(completion);
    return record(QStringLiteral("loginRoom:%1:%2").arg(roomID).arg(role));
}

void FakeLiveRoomApi::completeLogin(int errorCode, const QList<LiveRoomStream> &streams)
{
    // std::exchange clears the pending completion before it runs. A second completeLogin then does
    // nothing, and a completion that starts a new login keeps the new one pending.
    if (auto done = std::exchange(m_pendingLogin, {}))
        done(errorCode, streams);
}

bool FakeLiveRoomApi::requestJoinLive(std::function<void(int)> completion)
{
    m_pendingJoinLive = std::move(completion);
    return record(QStringLiteral("requestJoinLive"));
}

void FakeLiveRoomApi::completeJoinLive(int result)
{
    // As with the login, a completion can only be released once.
    if (auto done = std::exchange(m_pendingJoinLive, {}))
        done(result);
}

bool FakeLiveRoomApi::startPlayingStream(const QString &streamID, RtcRenderSurface *view)
{
    playView = view;
    return record(QStringLiteral("startPlayingStream:%1").arg(streamID));
}

bool FakeLiveRoomApi::setPreviewView(RtcRenderSurface *view)
{
    previewView = view;
    // Clearing the preview with nullptr is recorded as "setPreviewView:nil".
    return record(view ? QStringLiteral("setPreviewView") : QStringLiteral("setPreviewView:nil"));
}

} // namespace platform
