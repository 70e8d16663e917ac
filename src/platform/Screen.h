#pragma once

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QSize>

class QBackingStore;
class QWindow;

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
// The colour the window system fills a window's new areas with before the application has drawn
// them (a window that grows). On X11 that is black unless the native window names a background;
// elsewhere this does nothing. `window` must have its native window.
void setNativeBackground(QWindow *window, QColor colour);
// Has the window system fill `window` with its native background (setNativeBackground) at
// once, without a paint of the application's, e.g. to take old content away while the next is
// made. Until the application draws the window again it shows that colour. On X11 only;
// elsewhere this does nothing. `window` must have its native window.
void clearToNativeBackground(QWindow *window);
// Maps the memory of `store`'s image in one call, as its first paint would page by page (each
// first touch of a 4 KiB page of new memory is a fault of its own). For a backing store that has
// just been made larger, before its first paint; where the system cannot do it ahead, nothing.
void populateBackingStore(QBackingStore *store);
// The margins (title bar and borders, in points) the window manager frames `window` with, asked
// of it before the window is shown, so that a window can be placed as a whole on its first
// showing. Empty where the window system cannot tell ahead (no X11 window manager that answers
// _NET_REQUEST_FRAME_EXTENTS within a short wait).
QMargins expectedFrameMargins(QWindow *window);
// Whether the window system blends a translucent window over what lies beneath it: on X11 only
// while a compositing manager runs; offscreen never.
bool blendsTranslucentWindows();
void setAvailableSizeForTesting(QSize size); // an empty size removes the override
void setBackingScaleFactorForTesting(qreal scale); // 0 removes the override
} // namespace Screen

} // namespace platform
