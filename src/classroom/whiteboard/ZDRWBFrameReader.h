#pragma once

// Reads whiteboard TCP frames out of a byte stream that arrives in arbitrary chunks. The body
// length is checked when the header is read, before any of the body is buffered: a length of 0 or
// less, or above kMaxFrameBodyBytes, is a protocol error after which the stream is unusable.
// Only the frame being read is buffered, so memory stays below header + cap.

#include "classroom/whiteboard/ZDRWBPackModel.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

class ZDRWBFrameReader
{
public:
    static constexpr qint32 kMaxFrameBodyBytes = 16 * 1024 * 1024;

    struct Frame
    {
        ZDRWBFrameHeader header;
        QByteArray body;
    };

    // Takes from the front of `input` what the current frame needs. Returns a complete frame, or
    // nullopt when `input` is used up (more bytes are needed) or the stream has failed.
    std::optional<Frame> read(QByteArrayView &input);

    bool failed() const { return m_failed; }
    qint32 failedLength() const { return m_failedLength; }
    void reset();

private:
    QByteArray m_header;
    QByteArray m_body;
    std::optional<ZDRWBFrameHeader> m_current;
    bool m_failed = false;
    qint32 m_failedLength = 0;
};
