#include "classroom/whiteboard/ZDRWBFrameReader.h"

#include <algorithm>

std::optional<ZDRWBFrameReader::Frame> ZDRWBFrameReader::read(QByteArrayView &input)
{
    while (!m_failed && !input.isEmpty()) {
        if (!m_current) {
            const qsizetype take = std::min<qsizetype>(ZDRWBPackModel::kHeaderBytes - m_header.size(),
                                                       input.size());
            m_header.append(input.data(), take);
            input = input.sliced(take);
            if (m_header.size() < ZDRWBPackModel::kHeaderBytes)
                return std::nullopt;
            const ZDRWBFrameHeader h = *ZDRWBPackModel::readHeader(m_header);
            m_header.clear();
            if (h.msgLength <= 0 || h.msgLength > kMaxFrameBodyBytes) {
                m_failed = true;
                m_failedLength = h.msgLength;
                return std::nullopt;
            }
            m_current = h;
            m_body.clear();
            continue;
        }
        const qsizetype take = std::min<qsizetype>(m_current->msgLength - m_body.size(), input.size());
        m_body.append(input.data(), take);
        input = input.sliced(take);
        if (m_body.size() == m_current->msgLength) {
            Frame f{*m_current, std::move(m_body)};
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
