#pragma once

// What a board record that came out of outside input must hold: finite numbers only, so that the
// board never draws or keeps NaN or infinite lengths.

#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"

#include <cmath>

inline bool isFinite(const ZDRWBRect &r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

inline bool isFinite(const ZDRWBSocketSendBaseData &record)
{
    if (auto *line = dynamic_cast<const ZDRWBSocketSendLineData *>(&record)) {
        bool ok = std::isfinite(line->width);
        for (const QPointF &p : line->pointsArray)
            ok = ok && std::isfinite(p.x()) && std::isfinite(p.y());
        return ok;
    }
    if (auto *image = dynamic_cast<const ZDRWBSocketSendImageData *>(&record))
        return isFinite(image->rect) && std::isfinite(image->rotation);
    if (auto *text = dynamic_cast<const ZDRWBSocketSendTextData *>(&record))
        return isFinite(text->rect) && std::isfinite(text->fontSize);
    return true;
}
