// The whiteboard TCP frame reader fed in chunks whose sizes the input chooses, then every frame
// body through the same decoding the socket manager applies.

#include "classroom/whiteboard/ZDRWBFrameReader.h"
#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "classroom/whiteboard/ZDRWBSocketEngine.h"
#include "shell/util/ZDRJson.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the chunk size (1..256), so splits at every position get explored.
    const qsizetype chunk = qsizetype(data[0]) + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    ZDRWBFrameReader reader;
    ZDRWBMessageDeduplicator messages;
    for (qsizetype pos = 0; pos < stream.size() && !reader.failed(); pos += chunk) {
        QByteArrayView piece = stream.sliced(pos, qMin(chunk, stream.size() - pos));
        while (auto frame = reader.read(piece)) {
            const auto text = ZDRWBPackModel::decodeUtf8(frame->body);
            if (!text)
                continue;
            const auto body = zdr::json::parseObject(text->toUtf8());
            if (!body)
                continue;
            (void)ZDRWBSocketEngine::logText(*body);
            (void)zdr::json::int64(*body, QLatin1StringView("code"));
            if (zdr::json::text(*body, QLatin1StringView("action")) == QLatin1StringView("message"))
                (void)messages.tcpBody(*body);
        }
    }
    return 0;
}
