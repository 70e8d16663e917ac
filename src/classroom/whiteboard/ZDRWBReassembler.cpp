#include "classroom/whiteboard/ZDRWBReassembler.h"

#include "base/util/ZDRJson.h"

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

ZDRWBPacket ZDRWBPacket::fromJson(const QJsonObject &o)
{
    ZDRWBPacket p;
    p.beginId = zj::int64(o, "begin_id"_L1);
    p.endId = zj::int64(o, "end_id"_L1);
    p.packetId = zj::int64(o, "packet_id"_L1);
    p.senderId = zj::text(o, "sender_id"_L1);
    p.message = o.value("message"_L1).toString();
    return p;
}

std::optional<QString> ZDRWBReassembler::append(const ZDRWBPacket &packet)
{
    // Spans are computed in 64 bits from values that a peer chose: refuse before subtracting.
    if (packet.endId < packet.beginId)
        return std::nullopt;
    if (packet.beginId < 0 && packet.endId > packet.beginId + kMaxPacketsPerMessage)
        return std::nullopt;
    if (packet.endId - packet.beginId >= kMaxPacketsPerMessage)
        return std::nullopt;
    if (packet.packetId < packet.beginId || packet.packetId > packet.endId)
        return std::nullopt;

    const ZDRWBMessageKey key{packet.senderId, packet.beginId};
    auto it = m_groups.find(key);
    if (it == m_groups.end()) {
        if (m_groups.size() >= kMaxPendingGroups) {
            m_groups.remove(m_order.takeFirst());
        }
        it = m_groups.insert(key, Group{packet.endId, {}, 0});
        m_order.append(key);
    }
    Group &g = *it;
    // The first packet of a group fixes its span; a packet claiming another end is not part of it.
    if (packet.endId != g.endId || g.parts.contains(packet.packetId))
        return std::nullopt;
    if (g.chars + packet.message.size() > kMaxMessageChars) {
        m_groups.erase(it);
        m_order.removeOne(key);
        return std::nullopt;
    }
    g.parts.insert(packet.packetId, packet.message);
    g.chars += packet.message.size();
    if (g.parts.size() != g.endId - packet.beginId + 1)
        return std::nullopt;

    QString joined;
    joined.reserve(g.chars);
    for (const QString &part : std::as_const(g.parts))
        joined += part;
    m_groups.erase(it);
    m_order.removeOne(key);
    if (joined.size() < 2)
        return std::nullopt;
    return joined;
}

void ZDRWBReassembler::clear()
{
    m_groups.clear();
    m_order.clear();
}

void ZDRWBDeliveredSet::insert(const ZDRWBMessageKey &k)
{
    // Every message delivered over TCP passes here: one look-up, and the oldest key leaves only
    // once the set is over its cap.
    const qsizetype before = m_keys.size();
    m_keys.insert(k);
    if (m_keys.size() == before)
        return;
    m_order.append(k);
    if (m_keys.size() > kMaxRemembered)
        m_keys.remove(m_order.takeFirst());
}

bool ZDRWBDeliveredSet::remove(const ZDRWBMessageKey &k)
{
    if (!m_keys.remove(k))
        return false;
    m_order.removeOne(k);
    return true;
}

void ZDRWBDeliveredSet::clear()
{
    m_keys.clear();
    m_order.clear();
}
