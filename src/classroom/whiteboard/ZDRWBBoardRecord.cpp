/*
 * Converts whiteboard element records from canvas units to board points. scaleForCanvas derives
 * the board scale from a "ready" body. fromElement reads an element through ZDRWBElement::read and
 * multiplies its points, widths, rectangles and font size by a factor. Each multiplied value is
 * checked for a finite result, and a record with any value that overflows the doubles is dropped
 * rather than kept.
 */
#include "classroom/whiteboard/ZDRWBBoardRecord.h"

#include "classroom/whiteboard/ZDRWBElement.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"
#include "base/util/ZDRJson.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace ZDRWBBoardRecord {

namespace {
// False once a product leaves the doubles (a huge value times the factor): the board could not
// draw it, and a painter handed an infinite coordinate may spin on it.
bool scale(ZDRWBRect &r, double f)
{
    r.x *= f;
    r.y *= f;
    r.width *= f;
    r.height *= f;
    // The rect is multiplied in place before the check, so on false it already holds the
    // overflowed values; fromElement then discards the whole record.
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}
} // namespace

std::optional<double> scaleForCanvas(const QJsonObject &readyBody, double boardWidth, qint64 backingScale)
{
    // The sizes as the wire's 32-bit floats.
    const float W = float(zdr::json::number(readyBody, "canvas_width"_L1));
    const float H = float(zdr::json::number(readyBody, "canvas_height"_L1));
    const double s = double(backingScale);
    // A non-finite size becomes 0. For example, a canvas width of 1920 at backing scale 2 gives
    // 960; a board 480 points wide then gets 480 / 960 = 0.5. A width below the backing scale
    // truncates to 0.
    const double Wq = std::isfinite(W) ? std::trunc(double(W) / s) : 0;
    const double Hq = std::isfinite(H) ? std::trunc(double(H) / s) : 0;
    // The height only gates the result, and the value depends on the width alone. A zero in either
    // size gives 0, which the check below turns into nullopt.
    const double value = Wq != 0 && Hq != 0 ? boardWidth / Wq : 0;
    if (std::isfinite(value) && value > 0)
        return value;
    return std::nullopt;
}

std::shared_ptr<ZDRWBSocketSendBaseData> fromElement(const QJsonObject &element, double factor,
                                                     double defaultLineWidth)
{
    if (!std::isfinite(factor))
        return nullptr;
    auto record = ZDRWBElement::read(element);
    if (!record)
        return nullptr;
    bool finite = true;
    if (auto *line = dynamic_cast<ZDRWBSocketSendLineData *>(record.get())) {
        for (QPointF &p : line->pointsArray) {
            p *= factor;
            finite = finite && std::isfinite(p.x()) && std::isfinite(p.y());
        }
        // A width below 1 takes the default before scaling. For example, 0.5 with the live default
        // 8 and factor 0.5 becomes 8 * 0.5 = 4.
        line->width = (line->width < 1 ? defaultLineWidth : line->width) * factor;
        finite = finite && std::isfinite(line->width);
    } else if (auto *image = dynamic_cast<ZDRWBSocketSendImageData *>(record.get())) {
        finite = scale(image->rect, factor);
    } else if (auto *text = dynamic_cast<ZDRWBSocketSendTextData *>(record.get())) {
        finite = scale(text->rect, factor);
        text->fontSize *= factor;
        finite = finite && std::isfinite(text->fontSize);
    }
    // Records of any other type, such as the clear-page operation, pass through unchanged with
    // finite still true.
    return finite ? record : nullptr;
}

} // namespace ZDRWBBoardRecord
