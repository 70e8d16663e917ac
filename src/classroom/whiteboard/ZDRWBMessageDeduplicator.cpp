#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"

#include "classroom/whiteboard/ZDRWBUdpHeader.h"
#include "base/util/ZDRJson.h"

#include <QJsonArray>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

std::optional<QJsonObject> ZDRWBMessageDeduplicator::dataPacket(QByteArrayView datagram)
{
    const auto header = ZDRWBUdpHeader::parse(datagram);
    if (!header || header->type != ZDRWBUdpHeader::kTypeData)
        return std::nullopt;
    return zdr::json::parseObject(datagram.sliced(ZDRWBUdpHeader::kBytes).toByteArray());
}

QJsonObject ZDRWBCompleteMessage::toJson() const
{
    QJsonObject o{{"begin_id"_L1, key.beginId}, {"message"_L1, text}};
    if (!action.isUndefined())
        o.insert("action"_L1, action);
    if (!messageId.isUndefined())
        o.insert("message_id"_L1, messageId);
    return o;
}

namespace {
// The complete messages of a TCP "message" body that `keep` accepts, asked in delivery order; a
// message that is not kept costs nothing more. `share` may replace a sender id by an equal text.
template <typename Keep, typename Share>
QList<ZDRWBCompleteMessage> completeMessages(const QJsonObject &body, Keep keep, Share share)
{
    QList<ZDRWBCompleteMessage> out;
    const QJsonValue list = body.value("message"_L1);
    if (!list.isArray())
        return out;
    QList<ZDRWBPacket> packets;
    {
        const QJsonArray array = list.toArray();
        packets.reserve(array.size());
        for (const QJsonValue &v : array) {
            if (!v.isObject())
                continue;
            ZDRWBPacket &p = packets.emplace_back(ZDRWBPacket::fromJson(v.toObject()));
            share(p.senderId);
        }
    }
    const auto byPacketId = [](const ZDRWBPacket &a, const ZDRWBPacket &b) { return a.packetId < b.packetId; };
    if (!std::is_sorted(packets.begin(), packets.end(), byPacketId))
        std::stable_sort(packets.begin(), packets.end(), byPacketId);

    // Every message of this body has the body's action and id; absent stays absent.
    const QJsonValue action = body.value("action"_L1);
    const QJsonValue messageId = body.value("message_id"_L1);
    out.reserve(packets.size());
    const auto deliver = [&](const ZDRWBPacket &p, QString &&text) {
        ZDRWBMessageKey key{p.senderId, p.beginId};
        if (keep(key))
            out.append({std::move(key), std::move(text), action, messageId});
    };

    // Packets of several-packet messages go through a store of this body's own. A packet that is a
    // message by itself completes at once, as it would in the store, unless the store already
    // holds a group under its key.
    std::optional<ZDRWBReassembler> store;
    for (ZDRWBPacket &p : packets) {
        const bool alone = p.beginId == p.endId && p.packetId == p.beginId;
        if (alone && (!store || !store->hasGroup({p.senderId, p.beginId}))) {
            if (p.message.size() >= 2 && p.message.size() <= ZDRWBReassembler::kMaxMessageChars)
                deliver(p, std::move(p.message));
            continue;
        }
        if (!store)
            store.emplace();
        if (auto text = store->append(p))
            deliver(p, std::move(*text));
    }
    return out;
}
} // namespace

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(const QJsonObject &body)
{
    return completeMessages(body, [](const ZDRWBMessageKey &) { return true; }, [](QString &) {});
}

std::optional<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::udpPacket(const QJsonObject &packetObject)
{
    const ZDRWBPacket packet = ZDRWBPacket::fromJson(packetObject);
    const auto text = m_appendRecord.append(packet);
    if (!text)
        return std::nullopt;
    const ZDRWBMessageKey key{packet.senderId, packet.beginId};
    // A datagram may come twice; a message that either road has brought is not drawn again.
    if (m_tcpTempMessages.contains(key) || m_udpTempMessages.contains(key))
        return std::nullopt;
    m_udpTempMessages.insert(key);
    return ZDRWBCompleteMessage{key, *text, u"message"_s, QJsonValue(QJsonValue::Undefined)};
}

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::tcpBody(const QJsonObject &body)
{
    // Only the copies this body matched leave the UDP set, so a message is delivered once even
    // when another body arrives between its two copies.
    // A matched copy counts as brought by TCP from then on, so a late datagram of it stays out too.
    return completeMessages(
        body,
        [this](const ZDRWBMessageKey &key) {
            if (!m_udpTempMessages.remove(key))
                return true;
            m_tcpTempMessages.insert(key);
            return false;
        },
        [this](QString &senderId) { senderId = sharedSenderId(std::move(senderId)); });
}

QString ZDRWBMessageDeduplicator::sharedSenderId(QString senderId)
{
    if (senderId != m_lastSenderId)
        m_lastSenderId = std::move(senderId);
    return m_lastSenderId;
}

void ZDRWBMessageDeduplicator::closeUdp()
{
    m_udpTempMessages.clear();
    m_appendRecord.clear();
}
