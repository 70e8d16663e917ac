/*
 * Declares the four reports that the alternative path's manager passes to the lesson. Each has an
 * empty default body, so an implementer overrides only the ones it needs.
 */
#pragma once

#include "platform/LiveRoom.h"

#include <QList>
#include <QSize>

class ZDRZEGOLiveManager;

// What the alternative video path's manager forwards to the lesson. Every method is optional.
class ZDRZEGOLiveManagerDelegate
{
public:
    // Defined alongside the manager. On destruction it clears itself from the shared manager when
    // it is the current delegate, so no report reaches a deleted object.
    virtual ~ZDRZEGOLiveManagerDelegate();
    virtual void zegoManagerOnStreamUpdated(ZDRZEGOLiveManager *manager, int type,
                                            const QList<platform::LiveRoomStream> &streams, const QString &roomID)
    {
        Q_UNUSED(manager); Q_UNUSED(type); Q_UNUSED(streams); Q_UNUSED(roomID);
    }
    virtual void zegoManagerOnCaptureVideoSizeChanged(ZDRZEGOLiveManager *manager, QSize size, int channelIndex)
    {
        Q_UNUSED(manager); Q_UNUSED(size); Q_UNUSED(channelIndex);
    }
    virtual void zegoManagerOnEndJoinLiveCommad(ZDRZEGOLiveManager *manager, const QString &userID,
                                                const QString &userName, const QString &roomID)
    {
        Q_UNUSED(manager); Q_UNUSED(userID); Q_UNUSED(userName); Q_UNUSED(roomID);
    }
    virtual void zegoManagerOnPlayQualityUpate(ZDRZEGOLiveManager *manager, const QString &streamID,
                                               const platform::LiveRoomPlayQuality &quality)
    {
        Q_UNUSED(manager); Q_UNUSED(streamID); Q_UNUSED(quality);
    }
};
