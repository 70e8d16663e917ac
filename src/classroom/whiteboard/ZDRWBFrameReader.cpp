/*
 * Reassembles frames from arbitrary chunks. read takes header bytes, then body bytes, from the
 * front of the view, and keeps partial pieces in m_header and m_body between calls. m_current
 * holds a header whose body is still awaited. A bad length latches m_failed, so later reads return
 * nothing until reset clears every field.
 */
#include "classroom/whiteboard/ZDRWBFrameReader.h"

#include <algorithm>

std::optional<ZDRWBFrameReader::Frame> ZDRWBFrameReader::read(QByteArrayView &input)
{
    while (!m_failed && !input.isEmpty()) {
        if (!m_current) {
            ZDRWBFrameHeader h;
            // The header is read in place only when no partial header is buffered. Otherwise the
            // bytes would be taken out of order.
            if (m_header.isEmpty() && input.size() >= ZDRWBPackModel::kHeaderBytes) {
                // The usual case: the whole header is in this read, and is read where it lies.
                h = *ZDRWBPackModel::readHeader(input.first(ZDRWBPackModel::kHeaderBytes));
                input = input.sliced(ZDRWBPackModel::kHeaderBytes);
            } else {
                const qsizetype take = std::min<qsizetype>(ZDRWBPackModel::kHeaderBytes - m_header.size(),
                                                           input.size());
                m_header.append(input.data(), take);
                input = input.sliced(take);
                if (m_header.size() < ZDRWBPackModel::kHeaderBytes)
                    return std::nullopt;
                h = *ZDRWBPackModel::readHeader(m_header);
                m_header.clear();
            }
            // For example, a length of 0, or 16 MiB + 1, fails. The header bytes are already
            // consumed by then, and no body byte is buffered.
            if (h.msgLength <= 0 || h.msgLength > kMaxFrameBodyBytes) {
                m_failed = true;
                m_failedLength = h.msgLength;
                return std::nullopt;
            }
            m_current = h;
            m_body.clear();
            continue;
        }
        // This fast path needs an empty m_body. Once part of the body is buffered, the rest must
        // be appended after it.
        if (m_body.isEmpty() && input.size() >= m_current->msgLength) {
            // The whole body is in this read: one copy of exactly its size.
            Frame f{*m_current, input.first(m_current->msgLength).toByteArray()};
            input = input.sliced(m_current->msgLength);
            m_current.reset();
            return f;
        }
        const qsizetype take = std::min<qsizetype>(m_current->msgLength - m_body.size(), input.size());
        m_body.append(input.data(), take);
        input = input.sliced(take);
        if (m_body.size() == m_current->msgLength) {
            Frame f{*m_current, std::move(m_body)};
            // The moved-from buffer is given a fresh value so that the next frame starts from a
            // known empty array.
            m_body = QByteArray();
            m_current.reset();
            return f;
        }
    }
    return std::nullopt;
}

void ZDRWBFrameReader::reset()
{
    m_header.clear();
    m_body.clear();
    m_current.reset();
    m_failed = false;
    m_failedLength = 0;
}
