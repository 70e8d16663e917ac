#pragma once

// The 32-byte header in front of every whiteboard UDP datagram: the session's UDP token (at most
// 16 bytes, zero-padded), a time stamp in seconds (u64 LE), a message number (i32 LE), a type
// byte (1 heartbeat, 2 data) and three reserved zero bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

struct ZDRWBUdpHeader
{
    static constexpr int kBytes = 32;
    static constexpr int kTokenBytes = 16;
    static constexpr quint8 kTypeHeartbeat = 1;
    static constexpr quint8 kTypeData = 2;

    QByteArray token; // as received: 16 bytes, trailing zeros included
    quint64 timestamp = 0;
    qint32 messageNumber = 0;
    quint8 type = 0;

    // The token as the header carries it: its UTF-8 bytes, cut or zero-padded to 16.
    static QByteArray tokenField(const QString &token);
    static QByteArray build(const QString &token, quint64 timestampSeconds, qint32 messageNumber, quint8 type);
    // nullopt for fewer than 32 bytes.
    static std::optional<ZDRWBUdpHeader> parse(QByteArrayView datagram);
};
