// A whiteboard element turned into its board record with the board's scale factor. The input is
// the factor (8 bytes, any double: zero, negative, huge, not finite), the default line width
// (8 bytes), then the element JSON. Property: a record that comes out holds finite numbers only.

#include "classroom/whiteboard/ZDRWBBoardRecord.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"
#include "base/util/ZDRJson.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
bool finite(const ZDRWBRect &r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 16)
        return 0;
    double factor = 0;
    double defaultWidth = 0;
    std::memcpy(&factor, data, sizeof factor);
    std::memcpy(&defaultWidth, data + 8, sizeof defaultWidth);
    const auto element = zdr::json::parseObject(QByteArray(reinterpret_cast<const char *>(data) + 16, qsizetype(size) - 16));
    if (!element)
        return 0;
    const auto record = ZDRWBBoardRecord::fromElement(*element, factor, defaultWidth);
    if (!record)
        return 0;
    bool ok = true;
    if (auto *line = dynamic_cast<ZDRWBSocketSendLineData *>(record.get())) {
        ok = std::isfinite(line->width);
        for (const QPointF &p : line->pointsArray)
            ok = ok && std::isfinite(p.x()) && std::isfinite(p.y());
    } else if (auto *image = dynamic_cast<ZDRWBSocketSendImageData *>(record.get())) {
        ok = finite(image->rect) && std::isfinite(image->rotation);
    } else if (auto *text = dynamic_cast<ZDRWBSocketSendTextData *>(record.get())) {
        ok = finite(text->rect) && std::isfinite(text->fontSize);
    }
    if (!ok)
        std::abort();
    return 0;
}
