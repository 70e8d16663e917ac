#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"

#include "classroom/whiteboard/ZDRWBUdpHeader.h"
#include "shell/util/ZDRJson.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

std::optional<QJsonObject> ZDRWBMessageDeduplicator::dataPacket(QByteArrayView datagram)
{
    const auto header = ZDRWBUdpHeader::parse(datagram);
    if (!header || header->type != ZDRWBUdpHeader::kTypeData)
        return std::nullopt;
    return zdr::json::parseObject(datagram.sliced(ZDRWBUdpHeader::kBytes).toByteArray());
}

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(const QJsonObject &body)
{
    QList<ZDRWBCompleteMessage> out;
    const QJsonValue list = body.value("message"_L1);
    if (body.isEmpty() || !list.isArray())
        return out;
    QList<ZDRWBPacket> packets;
    for (const QJsonValue &v : list.toArray()) {
        if (v.isObject())
            packets.append(ZDRWBPacket::fromJson(v.toObject()));
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const ZDRWBPacket &a, const ZDRWBPacket &b) { return a.packetId < b.packetId; });
    ZDRWBReassembler store;
    const QJsonValue action = body.value("action"_L1);
    const QJsonValue messageId = body.value("message_id"_L1);
    for (const ZDRWBPacket &p : std::as_const(packets)) {
        if (auto text = store.append(p)) {
            QJsonObject m{{"action"_L1, action}, {"message"_L1, *text}, {"begin_id"_L1, p.beginId}};
            if (!messageId.isUndefined())
                m.insert("message_id"_L1, messageId);
            out.append({m, {p.senderId, p.beginId}});
        }
    }
    return out;
}

std::optional<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::udpPacket(const QJsonObject &packetObject)
{
    const ZDRWBPacket packet = ZDRWBPacket::fromJson(packetObject);
    const auto text = m_appendRecord.append(packet);
    if (!text)
        return std::nullopt;
    const ZDRWBMessageKey key{packet.senderId, packet.beginId};
    if (m_tcpTempMessages.contains(key))
        return std::nullopt;
    m_udpTempMessages.insert(key);
    return ZDRWBCompleteMessage{
        QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, *text}, {"begin_id"_L1, packet.beginId}}, key};
}

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::tcpBody(const QJsonObject &body)
{
    QList<ZDRWBCompleteMessage> kept;
    for (ZDRWBCompleteMessage &m : convertUdpMessageToTcpMessage(body)) {
        // Only the copies this body matched leave the UDP set, so a message is delivered once even
        // when another body arrives between its two copies.
        if (!m_udpTempMessages.remove(m.key))
            kept.append(std::move(m));
    }
    return kept;
}

void ZDRWBMessageDeduplicator::closeUdp()
{
    m_udpTempMessages.clear();
    m_appendRecord.clear();
}
