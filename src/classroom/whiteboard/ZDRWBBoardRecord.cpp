#include "classroom/whiteboard/ZDRWBBoardRecord.h"

#include "classroom/whiteboard/ZDRWBElement.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"

#include <cmath>

namespace ZDRWBBoardRecord {

namespace {
void scale(ZDRWBRect &r, double f)
{
    r.x *= f;
    r.y *= f;
    r.width *= f;
    r.height *= f;
}
} // namespace

std::shared_ptr<ZDRWBSocketSendBaseData> fromElement(const QJsonObject &element, double factor,
                                                     double defaultLineWidth)
{
    if (!std::isfinite(factor))
        return nullptr;
    auto record = ZDRWBElement::read(element);
    if (!record)
        return nullptr;
    if (auto *line = dynamic_cast<ZDRWBSocketSendLineData *>(record.get())) {
        for (QPointF &p : line->pointsArray)
            p *= factor;
        line->width = (line->width < 1 ? defaultLineWidth : line->width) * factor;
    } else if (auto *image = dynamic_cast<ZDRWBSocketSendImageData *>(record.get())) {
        scale(image->rect, factor);
    } else if (auto *text = dynamic_cast<ZDRWBSocketSendTextData *>(record.get())) {
        scale(text->rect, factor);
        text->fontSize *= factor;
    }
    return record;
}

} // namespace ZDRWBBoardRecord
