#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"

#include "classroom/whiteboard/ZDRWBUdpHeader.h"
#include "shell/util/ZDRJson.h"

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

namespace {
// The complete messages of a TCP "message" body that `keep` accepts, asked in delivery order; a
// message that is not kept costs no object. A caller that gives its body up (moves it in) spares
// a copy of every packet. `share` may replace a sender id by an equal text.
template <typename Keep, typename Share>
QList<ZDRWBCompleteMessage> completeMessages(QJsonObject body, Keep keep, Share share)
{
    QList<ZDRWBCompleteMessage> out;
    // Each packet keeps its own object: its text is copied from there into its message as it is
    // stored, element to element. Going through a QJsonValue or a QString instead converts the
    // text and stores it anew, which costs more than the rest of building the message.
    struct Item
    {
        ZDRWBPacket packet; // its text only when it goes through the store
        qsizetype chars = 0; // UTF-16 code units of its text; 0 when it has none
        QJsonObject object;
        QJsonObject::iterator text; // into `object`, at its end when it has no text
    };
    QList<Item> items;
    {
        // The list leaves the body, and is dropped once its packets are taken: then each packet's
        // object is held by its item alone, and writing through it below copies nothing. A body
        // the caller still holds stays whole: its packets are copied where they are written.
        const QJsonValue list = body.take("message"_L1);
        if (!list.isArray())
            return out;
        const QJsonArray array = list.toArray();
        items.reserve(array.size());
        for (const QJsonValue &v : array) {
            if (!v.isObject())
                continue;
            Item &item = items.emplace_back();
            item.object = v.toObject();
            item.packet = ZDRWBPacket::placeFromJson(std::as_const(item.object));
            share(item.packet.senderId);
        }
    }
    const auto byPacketId = [](const Item &a, const Item &b) { return a.packet.packetId < b.packet.packetId; };
    if (!std::is_sorted(items.begin(), items.end(), byPacketId))
        std::stable_sort(items.begin(), items.end(), byPacketId);
    // One look-up of each text, both to measure it and, below, to copy it: taken once the list is
    // gone, so that it copies nothing, and once the items no longer move, since it points into
    // their objects.
    for (Item &item : items) {
        item.text = item.object.find("message"_L1);
        if (item.text != item.object.end() && item.text->isString())
            item.chars = item.text->toString().size();
    }

    // Every message of this body has the same keys, action and id; only the text and
    // "begin_id" differ. Copying a finished object is much cheaper than building one. The
    // action and the id are taken over element to element for the same reason as the texts.
    QJsonObject shape;
    shape.insert("begin_id"_L1, 0);
    shape.insert("message"_L1, QString());
    for (const QLatin1StringView key : {"action"_L1, "message_id"_L1}) {
        if (body.contains(key)) // absent stays absent
            shape[key] = body[key];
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
        ZDRWBPacket &p = item.packet;
        const bool alone = p.beginId == p.endId && p.packetId == p.beginId;
        if (alone && (!store || !store->hasGroup({p.senderId, p.beginId}))) {
            if (item.chars >= 2 && item.chars <= ZDRWBReassembler::kMaxMessageChars)
                deliver(p, *item.text);
            continue;
        }
        if (!store)
            store.emplace();
        p.message = item.chars > 0 ? item.text->toString() : QString();
        if (auto text = store->append(p))
            deliver(p, QJsonValue(*text));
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
    return ZDRWBCompleteMessage{
        QJsonObject{{"action"_L1, "message"_L1}, {"message"_L1, *text}, {"begin_id"_L1, packet.beginId}}, key};
}

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::tcpBody(const QJsonObject &body)
{
    return tcpBody(QJsonObject(body));
}

QList<ZDRWBCompleteMessage> ZDRWBMessageDeduplicator::tcpBody(QJsonObject &&body)
{
    // Only the copies this body matched leave the UDP set, so a message is delivered once even
    // when another body arrives between its two copies.
    // A matched copy counts as brought by TCP from then on, so a late datagram of it stays out too.
    return completeMessages(
        std::move(body),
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
