#pragma once

// Builds, packs, logs and hands over the control packets of the whiteboard protocol. The socket
// manager owns one engine per connection and decides when each packet goes out.

#include "classroom/whiteboard/ZDRWBPackModel.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

class ZDRWBConnectionInfoModel;
class ZDRWBSocketSendImageData;
class ZDRWBSocketSendLineData;

// Where the engine's frames go: the socket manager's TCP connection (and, for the image message,
// its UDP channel).
class ZDRWBFrameSink
{
public:
    virtual ~ZDRWBFrameSink() = default;
    // Queues one frame for writing; false when there is no connected socket to take it.
    virtual bool writeFrame(const QByteArray &frame, int tag) = 0;
    // The packet form of a one-piece message (the image message).
    virtual QJsonObject convertIndependenceTcpMessageToUdpMessage(const QJsonObject &message) = 0;
    // Sends the first packet of a packet-form message over UDP.
    virtual void sendImage(const QJsonObject &packetForm) = 0;
};

class ZDRWBSocketEngine
{
public:
    // Write tags of the frames; a completed write of a retained frame releases it.
    enum Tag : int {
        kTagConnect = 110,
        kTagInvite = 111,
        kTagJoin = 112,
        kTagReady = 113,
        kTagMessage = 115,
        kTagHeartbeat = 116,
        kTagLeave = 117,
        kTagDisconnect = 118,
        kTagRejoin = 119,
        kTagReConnect = 120,
    };

    static inline const QString kUserAgent = QStringLiteral("useragent://tarsel");
    static inline const QString kRole = QStringLiteral("STUDENT");

    // Every answer is true when the packet was valid JSON and a socket took it. A packet that no
    // socket took is logged as not sent.
    bool sendConnect(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model);
    bool sendReConnect(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model);
    bool sendJoin(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model);
    bool sendReady(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model);
    bool sendRejoin(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model);
    bool sendInvite(ZDRWBFrameSink *sink, const ZDRWBConnectionInfoModel &model);
    bool sendHeartbeatPack(ZDRWBFrameSink *sink);
    bool sendLeave(ZDRWBFrameSink *sink, qint32 leaveCode, const ZDRWBConnectionInfoModel &model);
    bool sendDisconnect(ZDRWBFrameSink *sink, qint32 disconnectCode, const ZDRWBConnectionInfoModel &model);
    // The image message: over TCP in packet form, then its packet over UDP. Refused for an image
    // without id or URL.
    bool sendImage(ZDRWBFrameSink *sink, const ZDRWBSocketSendImageData *image, qint64 senderId);
    // A whole stroke as one TCP message ({"action", "message", "message_id"} around the line
    // element). Strokes normally go out in packets (the socket manager's stroke path); this form
    // has no caller in the lesson. Refused for an absent record or one JSON cannot hold.
    bool sendLine(ZDRWBFrameSink *sink, const ZDRWBSocketSendLineData *line, qint64 senderId);

    static void clearPackModel(ZDRWBPackModel &model) { model.clear(); }

    // The frame last written with a tag is released once the socket reports it written.
    void writeCompleted(int tag);

    // Compact JSON for the log, with every "token" and "udp_token" value masked.
    static QString logText(const QJsonObject &o);
    // Logs a received body: its text as it came when that text names no token and escapes
    // nothing as \u (so no key can hide a token), otherwise logText of the parsed body.
    static void logReceived(const QByteArray &utf8, const QJsonObject &parsed);
    // The body with its CR and LF bytes written as the escapes "\\r" and "\\n".
    static QByteArray oneLogLine(const QByteArray &utf8);

    ZDRWBPackModel *wbConnectPack() { return ptr(m_connect); }
    ZDRWBPackModel *wbInvitePack() { return ptr(m_invite); }
    ZDRWBPackModel *wbJoinPack() { return ptr(m_join); }
    ZDRWBPackModel *wbReadyPack() { return ptr(m_ready); }
    ZDRWBPackModel *wbRejoinPack() { return ptr(m_rejoin); }
    ZDRWBPackModel &wbReceivePack() { return m_receive; }

private:
    static ZDRWBPackModel *ptr(std::optional<ZDRWBPackModel> &m) { return m ? &*m : nullptr; }
    bool send(ZDRWBFrameSink *sink, std::optional<ZDRWBPackModel> *retained, const QJsonObject &packet,
              qint32 msgId, int tag, const QString &logPrefix);

    std::optional<ZDRWBPackModel> m_connect = ZDRWBPackModel();
    std::optional<ZDRWBPackModel> m_invite = ZDRWBPackModel();
    std::optional<ZDRWBPackModel> m_join = ZDRWBPackModel();
    std::optional<ZDRWBPackModel> m_ready = ZDRWBPackModel();
    std::optional<ZDRWBPackModel> m_rejoin = ZDRWBPackModel();
    ZDRWBPackModel m_receive;
};
