#pragma once

// One TCP frame of the whiteboard protocol: a 16-byte header of four little-endian signed 32-bit
// fields (protocol version, body length in bytes, type, message number) followed by the body, the
// UTF-8 text of one compact JSON object with no terminator.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

struct ZDRWBFrameHeader
{
    qint32 protocolVersion = 0;
    qint32 msgLength = 0;
    qint32 type = 0;
    qint32 msgId = 0;
};

class ZDRWBPackModel
{
public:
    static constexpr int kHeaderBytes = 16;
    static constexpr qint32 kProtocolVersion = 2;
    static constexpr qint32 kFrameType = 0;

    // The header of a frame, read from the first 16 bytes; nullopt when fewer are given.
    static std::optional<ZDRWBFrameHeader> readHeader(QByteArrayView bytes);
    // A whole frame (version 2, type 0) around the given body bytes.
    static QByteArray frame(QByteArrayView body, qint32 msgId);
    // Strict UTF-8: nullopt for any invalid sequence, never a replacement character.
    static std::optional<QString> decodeUtf8(QByteArrayView bytes);

    // Afterwards packData() holds exactly this one frame.
    void wbPack(const QString &body, qint32 msgId);
    // The same, numbered from the process-wide message counter.
    void wbPack(const QString &body);
    // Reads the four header fields; does nothing with fewer than 16 bytes or none.
    void wbUnPackHeader(const char *bytes, qint64 length);
    // Decodes exactly `length` bytes into unpackMsg(), which becomes absent when they are not UTF-8;
    // does nothing for a length below 1 or no bytes.
    void wbUnPackBody(const char *bytes, qint32 length);
    // Back to the state of a new model.
    void clear();

    qint32 protocolVersion() const { return m_header.protocolVersion; }
    qint32 msgLength() const { return m_header.msgLength; }
    qint32 type() const { return m_header.type; }
    qint32 msgId() const { return m_header.msgId; }
    const ZDRWBFrameHeader &header() const { return m_header; }
    const std::optional<QString> &unpackMsg() const { return m_unpackMsg; }
    const std::optional<QByteArray> &packData() const { return m_packData; }

private:
    ZDRWBFrameHeader m_header;
    std::optional<QString> m_unpackMsg;
    std::optional<QByteArray> m_packData;
};
