#pragma once

// The owner of the alternative video path's room object: it configures the kit once, logs its
// callbacks to the console and forwards four of them to its delegate. The lesson never selects
// this path; it is kept so that the switch in the lesson controller has somewhere to go.

#include "platform/LiveRoom.h"

#include <memory>

class ZDRZEGOLiveManagerDelegate;

class ZDRZEGOLiveManager : public platform::LiveRoomDelegate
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

    // platform::LiveRoomDelegate
    void onStreamUpdated(int type, const QStringList &streamIds, const QString &roomId) override;
    void onCaptureVideoSizeChanged(QSize size, int channelIndex) override;
    void onJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName, const QString &roomId) override;
    void onInviteJoinLiveRequest(int seq, const QString &fromUserId, const QString &fromUserName, const QString &roomId) override;
    void onEndJoinLiveCommand(const QString &fromUserId, const QString &fromUserName, const QString &roomId) override;
    void onPlayQualityUpdate(const QString &streamId, const platform::LiveRoomPlayQuality &quality) override;

private:
    ZDRZEGOLiveManager() = default;
    ZDRZEGOLiveManagerDelegate *m_delegate = nullptr;
    std::unique_ptr<platform::LiveRoomApi> m_liveRoomApi;
};
