#pragma once

#include "platform/RtcEngine.h"

#include <QSize>

class ZDRAgoraManager;

// What the audio/video manager reports to the running lesson. Every method is optional.
class ZDRAgoraManagerDelegate
{
public:
    virtual ~ZDRAgoraManagerDelegate();
    virtual void agoraManagerJoinAgoraFailed(ZDRAgoraManager *manager, qint64 errorCode) { Q_UNUSED(manager); Q_UNUSED(errorCode); }
    // Ratings of the local user's network; higher is worse.
    virtual void agoraManagerNetworkQuality(ZDRAgoraManager *manager, unsigned txQuality, unsigned rxQuality) { Q_UNUSED(manager); Q_UNUSED(txQuality); Q_UNUSED(rxQuality); }
    virtual void agoraManagerReceivedFirstRemoteVideo(ZDRAgoraManager *manager, quint64 uid, QSize size) { Q_UNUSED(manager); Q_UNUSED(uid); Q_UNUSED(size); }
    virtual void agoraManagerReceivedFirstLocalVideo(ZDRAgoraManager *manager, QSize size) { Q_UNUSED(manager); Q_UNUSED(size); }
    virtual void agoraManagerTeacherDidOffline(ZDRAgoraManager *manager, unsigned reason) { Q_UNUSED(manager); Q_UNUSED(reason); }
    virtual void agoraManagerDidVideoEnabled(ZDRAgoraManager *manager, bool enabled, quint64 uid) { Q_UNUSED(manager); Q_UNUSED(enabled); Q_UNUSED(uid); }
    // The engine found no camera, microphone or speaker (or one failed).
    virtual void agoraManagerDeviceUnavailable(ZDRAgoraManager *manager, platform::RtcDevice device) { Q_UNUSED(manager); Q_UNUSED(device); }
    // In the room, the media could not connect on any path (true), or connected after that (false).
    virtual void agoraManagerMediaConnectionFailed(ZDRAgoraManager *manager, bool failed) { Q_UNUSED(manager); Q_UNUSED(failed); }
};
