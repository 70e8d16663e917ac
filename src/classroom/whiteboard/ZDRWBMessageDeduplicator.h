#pragma once

// Whiteboard messages of the other participants arrive twice, quickly over UDP and reliably over
// TCP. This joins UDP packets into messages, turns TCP "message" bodies into messages, and
// decides which of them reach the lesson: each message once, whichever copy comes first.

#include "classroom/whiteboard/ZDRWBReassembler.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// A complete whiteboard message as delivered, with the key that de-duplication uses: the sender
// and "begin_id". Its dictionary form is {"action", "begin_id", "message", "message_id"}, the last
// two taken from the TCP body that brought it and absent where that body had none (UDP messages
// carry the action "message" and no id).
struct ZDRWBCompleteMessage
{
    ZDRWBMessageKey key;
    QString text; // the element JSON text
    QJsonValue action;
    QJsonValue messageId;

    QJsonObject toJson() const;
};
// Lists of them grow by moving bytes.
Q_DECLARE_TYPEINFO(ZDRWBCompleteMessage, Q_RELOCATABLE_TYPE);

class ZDRWBMessageDeduplicator
{
public:
    // The packet object of a data datagram (32-byte header, type 2, then a JSON object); nullopt for
    // anything else.
    static std::optional<QJsonObject> dataPacket(QByteArrayView datagram);

    // Every complete message of a TCP "message" body, its packets joined in "packet_id" order with
    // a store of its own; empty unless the body's "message" is a list.
    static QList<ZDRWBCompleteMessage> convertUdpMessageToTcpMessage(const QJsonObject &body);

    // A packet from UDP: the message to deliver now when it completes one that TCP has not brought.
    std::optional<ZDRWBCompleteMessage> udpPacket(const QJsonObject &packet);
    // A TCP "message" body: the messages to deliver; the UDP copies it matched are forgotten.
    QList<ZDRWBCompleteMessage> tcpBody(const QJsonObject &body);
    // Called when a message from TCP has reached the lesson, so that its UDP copy is dropped.
    void deliveredOverTcp(const ZDRWBMessageKey &key) { m_tcpTempMessages.insert(key); }

    // The UDP channel closed: pending groups and UDP copies are forgotten.
    void closeUdp();
    // The connection ended: the TCP copies are forgotten.
    void clearTcp() { m_tcpTempMessages.clear(); }

    const ZDRWBReassembler &appendRecord() const { return m_appendRecord; }
    const ZDRWBDeliveredSet &udpTempMessages() const { return m_udpTempMessages; }
    const ZDRWBDeliveredSet &tcpTempMessages() const { return m_tcpTempMessages; }

private:
    // A lesson's messages come from few senders: their keys share one text per sender, so that
    // remembering and finding them touches the same memory.
    QString sharedSenderId(QString senderId);

    ZDRWBReassembler m_appendRecord;
    ZDRWBDeliveredSet m_tcpTempMessages;
    ZDRWBDeliveredSet m_udpTempMessages;
    QString m_lastSenderId;
};
