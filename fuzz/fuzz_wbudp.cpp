// UDP datagrams into reassembly and de-duplication, with TCP bodies in between. The input is a
// sequence of records: one byte of kind, two bytes of length (little-endian), then the bytes.

#include "classroom/whiteboard/ZDRWBMessageDeduplicator.h"
#include "base/util/ZDRJson.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZDRWBMessageDeduplicator messages;
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t kind = data[pos];
        const size_t length = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
        pos += 3;
        const size_t take = length < size - pos ? length : size - pos;
        const QByteArrayView bytes(reinterpret_cast<const char *>(data + pos), qsizetype(take));
        pos += take;
        switch (kind % 4) {
        case 0:
        case 1:
            if (auto packet = ZDRWBMessageDeduplicator::dataPacket(bytes)) {
                if (auto m = messages.udpPacket(*packet))
                    (void)m->toJson().value(QLatin1StringView("message"));
            }
            break;
        case 2:
            if (auto body = zdr::json::parseObject(bytes.toByteArray())) {
                for (const ZDRWBCompleteMessage &m : messages.tcpBody(*body))
                    messages.deliveredOverTcp(m.key);
            }
            break;
        default:
            messages.closeUdp();
            break;
        }
    }
    return 0;
}
