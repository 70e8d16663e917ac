#pragma once

// Joins whiteboard packets back into complete messages and remembers which messages were
// delivered, both with named caps so that a peer cannot make either grow without bound.
//
// A message is the group of packets of one sender that share a "begin_id"; it is complete when
// every packet number from "begin_id" to "end_id" has arrived once. Packets outside that span,
// repeated packet numbers, spans above kMaxPacketsPerMessage and spans that end before they
// begin are ignored. The oldest incomplete group is dropped when kMaxPendingGroups is reached.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

struct ZDRWBPacket
{
    qint64 beginId = 0;
    qint64 endId = 0;
    qint64 packetId = 0;
    QString senderId;
    QString message;

    // Numbers are read leniently; absent ones count as 0, an absent text as empty.
    static ZDRWBPacket fromJson(const QJsonObject &o);
};

// Identifies one message of one sender.
struct ZDRWBMessageKey
{
    QString senderId;
    qint64 beginId = 0;
    friend bool operator==(const ZDRWBMessageKey &, const ZDRWBMessageKey &) = default;
};
// A list of keys grows and shifts by moving bytes, not by copying each key's text handle.
Q_DECLARE_TYPEINFO(ZDRWBMessageKey, Q_RELOCATABLE_TYPE);
inline size_t qHash(const ZDRWBMessageKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.senderId, k.beginId);
}

class ZDRWBReassembler
{
public:
    static constexpr qint64 kMaxPacketsPerMessage = 4096;
    static constexpr qsizetype kMaxPendingGroups = 256;
    // UTF-16 code units of one joined message.
    static constexpr qsizetype kMaxMessageChars = 4 * 1024 * 1024;

    // The joined text when this packet completes its message and the text has at least two
    // characters; nullopt otherwise.
    std::optional<QString> append(const ZDRWBPacket &packet);
    void clear();
    qsizetype pendingGroups() const { return m_groups.size(); }
    bool hasGroup(const ZDRWBMessageKey &key) const { return m_groups.contains(key); }

private:
    struct Group
    {
        qint64 endId = 0;
        QMap<qint64, QString> parts;
        qsizetype chars = 0;
    };
    QHash<ZDRWBMessageKey, Group> m_groups;
    QList<ZDRWBMessageKey> m_order; // oldest first
};

// A bounded first-in first-out set of delivered messages.
class ZDRWBDeliveredSet
{
public:
    static constexpr qsizetype kMaxRemembered = 4096;

    bool contains(const ZDRWBMessageKey &k) const { return m_keys.contains(k); }
    void insert(const ZDRWBMessageKey &k);
    bool remove(const ZDRWBMessageKey &k);
    void clear();
    qsizetype size() const { return m_keys.size(); }

private:
    QSet<ZDRWBMessageKey> m_keys;
    QList<ZDRWBMessageKey> m_order;
};
