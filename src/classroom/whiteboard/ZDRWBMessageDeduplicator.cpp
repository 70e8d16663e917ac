#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"

#include "classroom/whiteboard/ZDRWBUdpHeader.h"
#include "shell/util/ZDRJson.h"

#include <QJsonArray>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

std::optional<QJsonObject> ZDRWBMessageDeduplicator::dataPacket(QByteArrayView datagram)
{
    const auto header = ZDRWBUdpHeader::parse(datagram);
    if (!header || header->type != ZDRWBUdpHeader::kTypeData)
        return std::nullopt;
    return zdr::json::parseObject(datagram.sliced(ZDRWBUdpHeader::kBytes).toByteArray());
}

namespace {
// The complete messages of a TCP "message" body that `keep` accepts, asked in delivery order; a
// message that is not kept costs no object.
template <typename Keep>
QList<ZDRWBCompleteMessage> completeMessages(const QJsonObject &body, Keep keep)
{
    QList<ZDRWBCompleteMessage> out;
    const QJsonValue list = body.value("message"_L1);
    if (body.isEmpty() || !list.isArray())
        return out;
    const QJsonArray array = list.toArray();
    // Each packet keeps its own object: a text is copied into a message from there as it is
    // stored. Inserting it as a QJsonValue instead would turn it into a QString and store it
    // anew, which costs more than the rest of building the message.
    struct Item
    {
        ZDRWBPacket packet;
        QJsonObject object;
    };
    QList<Item> items;
    items.reserve(array.size());
    for (const QJsonValue &v : array) {
        if (v.isObject()) {
            Item item;
            item.object = v.toObject();
            item.packet = ZDRWBPacket::fromJson(item.object);
            items.append(std::move(item));
        }
    }
    const auto byPacketId = [](const Item &a, const Item &b) { return a.packet.packetId < b.packet.packetId; };
    if (!std::is_sorted(items.begin(), items.end(), byPacketId))
        std::stable_sort(items.begin(), items.end(), byPacketId);

    // Every message of this body has the same keys, action and id; only the text and
    // "begin_id" differ. Copying a finished object is much cheaper than building one. The
    // action and the id are taken over by reference for the same reason as the texts.
    QJsonObject source = body;
    QJsonObject shape;
    shape.insert("begin_id"_L1, 0);
    shape.insert("message"_L1, QString());
    for (const QLatin1StringView key : {"action"_L1, "message_id"_L1}) {
        if (body.contains(key)) // absent stays absent
            shape[key] = source[key];
    }
    out.reserve(items.size());
    const auto deliver = [&out, &shape, &keep](const ZDRWBPacket &p, auto &&text) {
        if (!keep(ZDRWBMessageKey{p.senderId, p.beginId}))
            return;
        QJsonObject m = shape;
        m["begin_id"_L1] = p.beginId;
        m["message"_L1] = text;
        out.append({std::move(m), {p.senderId, p.beginId}});
    };

    // Packets of several-packet messages go through a store of this body's own. A packet that is a
    // message by itself completes at once, as it would in the store, unless the store already
    // holds a group under its key.
    std::optional<ZDRWBReassembler> store;
    for (Item &item : items) {
        const ZDRWBPacket &p = item.packet;
        const bool alone = p.beginId == p.endId && p.packetId == p.beginId;
        if (alone && (!store || !store->hasGroup({p.senderId, p.beginId}))) {
            if (p.message.size() >= 2 && p.message.size() <= ZDRWBReassembler::kMaxMessageChars)
                deliver(p, item.object["message"_L1]);
            continue;
        }
        if (!store)
            store.emplace();
        if (auto text = store->append(p))
            deliver(p, QJsonValue(*text));
    }
    return out;
}
} // namespace

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(const QJsonObject &body)
{
    return completeMessages(body, [](const ZDRWBMessageKey &) { return true; });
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
    return ZDRWBCompleteMessage{
        QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, *text}, {"begin_id"_L1, packet.beginId}}, key};
}

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::tcpBody(const QJsonObject &body)
{
    // Only the copies this body matched leave the UDP set, so a message is delivered once even
    // when another body arrives between its two copies.
    // A matched copy counts as brought by TCP from then on, so a late datagram of it stays out too.
    return completeMessages(body, [this](const ZDRWBMessageKey &key) {
        if (!m_udpTempMessages.remove(key))
            return true;
        m_tcpTempMessages.insert(key);
        return false;
    });
}

void ZDRWBMessageDeduplicator::closeUdp()
{
    m_udpTempMessages.clear();
    m_appendRecord.clear();
}
