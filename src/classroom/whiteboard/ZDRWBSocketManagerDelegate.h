#pragma once

// What the whiteboard socket manager reports to the lesson controller. Every method is optional
// (empty by default). A delegate that is destroyed removes itself from every manager, so the
// manager never calls a delegate that is gone.

#include <QJsonObject>
#include <QString>

class ZDRWBSocketManager;
struct ZDRWBCompleteMessage;

class ZDRWBSocketManagerDelegate
{
public:
    virtual ~ZDRWBSocketManagerDelegate();

    // The tutor record id in decimal: join the audio/video channel of that name.
    virtual void onWBSocketJoinChannel(const QString &channelName) { Q_UNUSED(channelName); }
    virtual void onWBSocketDidConnect(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketDidReady(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketDidReadyAck(const QJsonObject &body) { Q_UNUSED(body); }
    // A "model_change", a refused "message_ack", or the dictionary form of a complete whiteboard
    // message (see onWBSocketDidCompleteMessage).
    virtual void onWBSocketDidMessage(const QJsonObject &message) { Q_UNUSED(message); }
    // A whiteboard message completed over TCP or UDP. A delegate that takes it as it is spares
    // building its dictionary; by default the dictionary goes to onWBSocketDidMessage().
    virtual void onWBSocketDidCompleteMessage(const ZDRWBCompleteMessage &message);
    virtual void onWBSocketDidLeave(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketDidLeaveAck(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketDidNotify(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBLogicRejoinTeacher() {}
    virtual void onWBLogicRejoinTimeout() {}
    virtual void resetRejoinCount() {}
    virtual void resetShowNetNotify() {}
    // No TCP data for longer than the receive time-out, or the connection was aborted on a bad
    // frame; the receive check has stopped.
    virtual void onCheckReceiveDataTimeout() {}
    // The lesson's connection closed or failed under it (the socket said so); by default the same
    // as a receive time-out.
    virtual void onWBSocketDidDisconnect() { onCheckReceiveDataTimeout(); }
    virtual void onWBConnectTimeout() {}
    virtual void onWBSocketDidClassBegin(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketDidClassEnd(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketDidJoinAck(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketDidReaceiveRole(const QJsonObject &body) { Q_UNUSED(body); }
    virtual void onWBSocketNetworkQuality(const quint64 *quality) { Q_UNUSED(quality); }
    virtual void onWBSocketDidLeaveChannel(ZDRWBSocketManager *manager) { Q_UNUSED(manager); }
};
