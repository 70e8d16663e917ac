#pragma once

#include "platform/LiveRoom.h"

#include <QSize>
#include <QStringList>

class ZDRZEGOLiveManager;

// What the alternative video path's manager forwards to the lesson. Every method is optional.
class ZDRZEGOLiveManagerDelegate
{
public:
    virtual ~ZDRZEGOLiveManagerDelegate();
    virtual void zegoManagerOnStreamUpdated(ZDRZEGOLiveManager *manager, int type, const QStringList &streamIds,
                                            const QString &roomId)
    {
        Q_UNUSED(manager); Q_UNUSED(type); Q_UNUSED(streamIds); Q_UNUSED(roomId);
    }
    virtual void zegoManagerOnCaptureVideoSizeChanged(ZDRZEGOLiveManager *manager, QSize size, int channelIndex)
    {
        Q_UNUSED(manager); Q_UNUSED(size); Q_UNUSED(channelIndex);
    }
    virtual void zegoManagerOnEndJoinLiveCommand(ZDRZEGOLiveManager *manager, const QString &userId,
                                                 const QString &userName, const QString &roomId)
    {
        Q_UNUSED(manager); Q_UNUSED(userId); Q_UNUSED(userName); Q_UNUSED(roomId);
    }
    virtual void zegoManagerOnPlayQualityUpdate(ZDRZEGOLiveManager *manager, const QString &streamId,
                                                const platform::LiveRoomPlayQuality &quality)
    {
        Q_UNUSED(manager); Q_UNUSED(streamId); Q_UNUSED(quality);
    }
};
