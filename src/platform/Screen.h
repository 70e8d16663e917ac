#pragma once

#include <QRect>
#include <QSize>

namespace platform {

namespace Screen {
// The visible area of the main screen in points (without panels and docks), or the override a
// test set. Without any screen (no GUI application) it answers 1440 × 900.
QSize availableSize();
// The visible frame of the main screen in screen coordinates: its origin, with availableSize() as
// its size. Without any screen the origin is (0, 0).
QRect visibleFrame();
// The main screen's backing scale factor (device pixel ratio), 1 without a screen.
qreal backingScaleFactor();
void setAvailableSizeForTesting(QSize size); // an empty size removes the override
void setBackingScaleFactorForTesting(qreal scale); // 0 removes the override
} // namespace Screen

} // namespace platform
