/*
 * Packs and unpacks the frames described in its header. frame writes the four little-endian header
 * fields and then the body bytes, and readHeader reads those fields back. wbPack and the wbUnPack
 * methods keep their results in the model's optional fields, which callers read through the
 * accessors.
 */
#include "classroom/whiteboard/ZDRWBPackModel.h"

#include "classroom/whiteboard/ZDRWBSocketTool.h"

#include <QStringDecoder>
#include <QtEndian>

namespace {
// Writes v as four little-endian bytes, so 2 becomes 02 00 00 00.
void appendLE32(QByteArray &out, qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out.append(b, 4);
}
} // namespace

std::optional<ZDRWBFrameHeader> ZDRWBPackModel::readHeader(QByteArrayView bytes)
{
    // Fields come back as read; version and type are not compared with the constants.
    if (bytes.size() < kHeaderBytes)
        return std::nullopt;
    const char *p = bytes.data();
    ZDRWBFrameHeader h;
    h.protocolVersion = qFromLittleEndian<qint32>(p);
    h.msgLength = qFromLittleEndian<qint32>(p + 4);
    h.type = qFromLittleEndian<qint32>(p + 8);
    h.msgId = qFromLittleEndian<qint32>(p + 12);
    return h;
}

QByteArray ZDRWBPackModel::frame(QByteArrayView body, qint32 msgId)
{
    QByteArray out;
    out.reserve(kHeaderBytes + body.size());
    appendLE32(out, kProtocolVersion);
    // Counts bytes, not characters: a 10-byte body gives 10 here and a 26-byte frame.
    appendLE32(out, qint32(body.size()));
    appendLE32(out, kFrameType);
    appendLE32(out, msgId);
    out.append(body.data(), body.size());
    return out;
}

std::optional<QString> ZDRWBPackModel::decodeUtf8(QByteArrayView bytes)
{
    // Stateless keeps no bytes between calls, so each body is judged alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void ZDRWBPackModel::wbPack(const QString &body, qint32 msgId)
{
    // Encoding first makes the length count UTF-8 bytes: "é" is one QChar but two bytes.
    const QByteArray utf8 = body.toUtf8();
    m_packData = frame(utf8, msgId);
    m_header = {kProtocolVersion, qint32(utf8.size()), kFrameType, msgId};
}

void ZDRWBPackModel::wbPack(const QString &body)
{
    wbPack(body, ZDRWBSocketTool::getIncrementMsgID());
}

void ZDRWBPackModel::wbUnPackHeader(const char *bytes, qint64 length)
{
    if (!bytes || length < kHeaderBytes)
        return;
    if (auto h = readHeader(QByteArrayView(bytes, kHeaderBytes)))
        m_header = *h;
}

void ZDRWBPackModel::wbUnPackBody(const char *bytes, qint32 length)
{
    // An early return keeps the earlier message; only invalid UTF-8 clears it.
    if (!bytes || length < 1)
        return;
    m_unpackMsg = decodeUtf8(QByteArrayView(bytes, length));
}

void ZDRWBPackModel::clear()
{
    m_header = {};
    m_unpackMsg.reset();
    // Becomes nullopt, not an empty array.
    m_packData.reset();
}
