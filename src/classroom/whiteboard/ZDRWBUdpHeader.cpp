/*
 * Writes and reads the fixed 32-byte header with little-endian numbers: the token at offset 0, the
 * time stamp at 16, the message number at 24 and the type at 28. A built header leaves bytes 29 to
 * 31 zero.
 */
#include "classroom/whiteboard/ZDRWBUdpHeader.h"

#include <QtEndian>

#include <cstring>

QByteArray ZDRWBUdpHeader::tokenField(const QString &token)
{
    QByteArray field = token.toUtf8().left(kTokenBytes);
    // A 3-byte token gets 13 zero bytes after it; a longer one is cut at byte 16.
    field.append(kTokenBytes - field.size(), '\0');
    return field;
}

QByteArray ZDRWBUdpHeader::build(const QString &token, quint64 timestampSeconds, qint32 messageNumber,
                                 quint8 type)
{
    QByteArray out(kBytes, '\0');
    std::memcpy(out.data(), tokenField(token).constData(), size_t(kTokenBytes));
    qToLittleEndian<quint64>(timestampSeconds, out.data() + 16);
    qToLittleEndian<qint32>(messageNumber, out.data() + 24);
    out[28] = char(type);
    return out;
}

std::optional<ZDRWBUdpHeader> ZDRWBUdpHeader::parse(QByteArrayView datagram)
{
    if (datagram.size() < kBytes)
        return std::nullopt;
    ZDRWBUdpHeader h;
    // The token keeps its zero padding; tokenField gives the same 16 bytes to compare it with.
    h.token = datagram.first(kTokenBytes).toByteArray();
    h.timestamp = qFromLittleEndian<quint64>(datagram.data() + 16);
    h.messageNumber = qFromLittleEndian<qint32>(datagram.data() + 24);
    h.type = quint8(datagram[28]);
    return h;
}
