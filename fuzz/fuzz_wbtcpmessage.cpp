// A TCP "message" body turned into complete whiteboard messages (also the history replay's road).

#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "base/util/ZDRJson.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto body = zdr::json::parseObject(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!body)
        return 0;
    for (const ZDRWBCompleteMessage &m : ZDRWBMessageDeduplicator::convertUdpMessageToTcpMessage(*body))
        (void)m.toJson().value(QLatin1StringView("message")).toString().size();
    return 0;
}
