#pragma once

// The owner of the alternative video path's room object: it sets the kit up once, writes the
// kit's room, publisher and player callbacks to the console and forwards four of them to its
// delegate. The lesson never selects this path; it is kept so that the switch in the lesson
// controller has somewhere to go.

#include "platform/LiveRoom.h"

#include <memory>

class ZDRZEGOLiveManagerDelegate;

class ZDRZEGOLiveManager : public platform::LiveRoomPublisherDelegate,
                           public platform::LiveRoomPlayerDelegate,
                           public platform::LiveRoomRoomDelegate
{
public:
    // Fixed values of the kit's test environment.
    static constexpr const char *kUserId = "5149871";
    static constexpr const char *kUserName = "kov123";
    static constexpr const char *kRoomId = "10086";
    static constexpr const char *kPublishStreamId = "10010";

    static ZDRZEGOLiveManager *defaultManager();
    // The room object; null without signature data.
    static platform::LiveRoomApi *api();
    // Tests: the next defaultManager() makes and sets up a new manager.
    static void resetForTesting();
    ~ZDRZEGOLiveManager() override;

    void setup();
    ZDRZEGOLiveManagerDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRZEGOLiveManagerDelegate *d) { m_delegate = d; }
    platform::LiveRoomApi *liveRoomApi() const { return m_liveRoomApi.get(); }

    // The statistics line; empty for an empty stream id. Loss is on a 0..255 scale.
    static QString addStaticsInfo(bool publish, const QString &streamId, double fps, double kbs, double akbs,
                                  int rtt, int pktLostRate);
    // The 32 bytes of the application signature.
    static QByteArray appSignature();

    // platform::LiveRoomRoomDelegate
    void onKickOut(int reason, const QString &roomID) override;
    void onDisconnect(int errorCode, const QString &roomID) override;
    void onReconnect(int errorCode, const QString &roomID) override;
    void onTempBroken(int errorCode, const QString &roomID) override;
    void onStreamUpdated(int type, const QList<platform::LiveRoomStream> &streams, const QString &roomID) override;
    void onStreamExtraInfoUpdated(const QList<platform::LiveRoomStream> &streams, const QString &roomID) override;
    void onReceiveCustomCommand(const QString &fromUserID, const QString &fromUserName, const QString &content,
                                const QString &roomID) override;

    // platform::LiveRoomPublisherDelegate
    void onPublishStateUpdate(int stateCode, const QString &streamID, const QVariantMap &streamInfo) override;
    void onJoinLiveRequest(int seq, const QString &fromUserID, const QString &fromUserName,
                           const QString &roomID) override;
    void onPublishQualityUpdate(const QString &streamID, const platform::LiveRoomPublishQuality &quality) override;
    void onCaptureVideoSizeChangedTo(QSize size) override;
    void onCaptureVideoSizeChangedTo(QSize size, int channelIndex) override;
    void onMixStreamConfigUpdate(int errorCode, const QString &mixStream, const QVariantMap &streamInfo) override;
    void onAuxCallback(void *data, int *dataLen, int *sampleRate, int *channelCount) override;

    // platform::LiveRoomPlayerDelegate
    void onPlayStateUpdate(int stateCode, const QString &streamID) override;
    void onPlayQualityUpate(const QString &streamID, const platform::LiveRoomPlayQuality &quality) override;
    void onInviteJoinLiveRequest(int seq, const QString &fromUserID, const QString &fromUserName,
                                 const QString &roomID) override;
    void onEndJoinLiveCommad(const QString &fromUserID, const QString &userName, const QString &roomID) override;
    void onVideoSizeChangedTo(QSize size, const QString &streamID) override;

private:
    ZDRZEGOLiveManager() = default;
    ZDRZEGOLiveManagerDelegate *m_delegate = nullptr;
    std::unique_ptr<platform::LiveRoomApi> m_liveRoomApi;
};
