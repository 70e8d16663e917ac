#pragma once

// Whiteboard elements as the board keeps them: the element records with every length converted
// from canvas units to board points once, when the record is built.

#include "classroom/whiteboard/ZDRWBSocketSendBaseData.h"

#include <QJsonObject>

#include <memory>
#include <optional>

namespace ZDRWBBoardRecord {

// Line widths below 1 (or absent) take these before conversion.
inline constexpr double kLiveDefaultLineWidth = 8;
inline constexpr double kReplayDefaultLineWidth = 2;

// The backing scale factor as whiteboard lengths are converted by it, both ways: truncated to a
// whole number and at least 1. At 125 % to 175 % display scaling this is 1; a stroke sent with
// the raw factor would reach the teacher misplaced.
inline qint64 wholeScale(double backingScale)
{
    return backingScale >= 2 ? qint64(backingScale) : 1;
}

// The board scale a "ready" body sets (board width in points over the canvas width in wire units,
// that width first divided by the backing scale and truncated), or none when the body leaves the
// scale as it is: a size missing, not finite or smaller than the backing scale.
std::optional<double> scaleForCanvas(const QJsonObject &readyBody, double boardWidth, qint64 backingScale);

// The record of an element with lengths multiplied by `factor` (scaleValue / backing scale), or
// null for what the board does not keep (negative page, unknown type or "size", missing member,
// numbers that are not finite). An operation other than clearing the page builds nothing: it
// would draw nothing either.
std::shared_ptr<ZDRWBSocketSendBaseData> fromElement(const QJsonObject &element, double factor,
                                                     double defaultLineWidth);

} // namespace ZDRWBBoardRecord
