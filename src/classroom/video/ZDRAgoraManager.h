#pragma once

// The one owner of the process's audio/video engine. It joins the lesson's channel as the pupil,
// keeps the microphone muted from the join until the whiteboard server has acknowledged "ready",
// logs the engine's callbacks to the console and forwards those that concern the lesson to its
// delegate (the running lesson's controller). Main thread only.

#include "platform/RtcEngine.h"

#include <functional>
#include <memory>

class ZDRAgoraManagerDelegate;
class ZDRWBConnectionInfoModel;

class ZDRAgoraManager : public platform::RtcEngineDelegate
{
public:
    // The shared manager, created (with its engine) on first use.
    static ZDRAgoraManager *defaultManager();
    // Tests: drops the shared manager so that the next defaultManager() makes a new engine (through
    // platform::RtcEngine's test factory).
    static void resetForTesting();

    ~ZDRAgoraManager() override;

    void joinAgora(const QString &channelName, std::function<void()> completion);
    // Leaves the channel: the preview stops, the joined state clears (the next lesson joins
    // again), a join still under way is forgotten, and the microphone switch is back on.
    void leaveAgora();
    // The lesson's say over the microphone: muted from the join until "ready_ack". The
    // microphone is open only when the lesson allows it and the pupil's switch is on.
    void muteSettings(bool mute);
    void setMicrophoneSwitch(bool on);
    bool microphoneOpen() const { return m_micAllowed && m_micSwitchOn; }
    // The console line every callback writes.
    static void appendLogString(const QString &text);

    platform::RtcEngine *agoraRtcEngine() const { return m_engine.get(); }
    ZDRAgoraManagerDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRAgoraManagerDelegate *delegate) { m_delegate = delegate; }
    bool isJoinedAgora() const { return m_isJoinedAgora; }
    void setIsJoinedAgora(bool joined) { m_isJoinedAgora = joined; }
    // The socket manager's current record; null when no lesson has been connected.
    std::shared_ptr<ZDRWBConnectionInfoModel> connectionModel() const;

    // The kit's own log file under the documents folder.
    static QString kitLogFilePath();
    // What the engine is told before each join: the service's audio/video server, and the
    // camera and microphone, or test sources when ZDR_AV_TEST_SOURCES=1 asks for them (development
    // and tests only).
    static platform::RtcMediaOptions mediaOptions();

    // platform::RtcEngineDelegate
    void didJoinChannel(const QString &channel, quint64 uid, int elapsedMs) override;
    void didRejoinChannel(const QString &channel, quint64 uid, int elapsedMs) override;
    void didOccurError(qint64 code) override;
    void audioQualityOfUid(quint64 uid, int quality, int delayMs, int lost) override;
    void didLeaveChannel() override;
    void networkQuality(quint64 uid, unsigned txQuality, unsigned rxQuality) override;
    void firstLocalVideoFrame(QSize size, int elapsedMs) override;
    void firstRemoteVideoDecoded(quint64 uid, QSize size, int elapsedMs) override;
    void didJoinedOfUid(quint64 uid, int elapsedMs) override;
    void didOfflineOfUid(quint64 uid, unsigned reason) override;
    void didAudioMuted(bool muted, quint64 uid) override;
    void didVideoMuted(bool muted, quint64 uid) override;
    void didVideoEnabled(bool enabled, quint64 uid) override;
    void localDeviceUnavailable(platform::RtcDevice device) override;
    void mediaConnectionFailed(bool failed) override;

private:
    ZDRAgoraManager();
    void setup();
    void prepareAgora();
    bool isTeacher(quint64 uid) const;

    std::unique_ptr<platform::RtcEngine> m_engine;
    ZDRAgoraManagerDelegate *m_delegate = nullptr;
    bool m_isJoinedAgora = false;
    bool m_micAllowed = false;
    bool m_micSwitchOn = true;
    // Each join and each leave starts a new generation: a join block of an earlier one is stale.
    quint64 m_joinGeneration = 0;
    // Cleared by the manager that is replaced, so a join block of an old engine changes nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
