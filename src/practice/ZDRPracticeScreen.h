#pragma once

// What the practice screens share: child screens laid over the screen that opens them, and the
// looks of their frames and buttons.

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>

class QAbstractButton;
class QWidget;

namespace ZDRPracticeScreen {

// Adds `child` as a child screen of `parent`, over its whole view (kept as it resizes), and shows it.
void addChildScreen(QWidget *parent, QWidget *child);
// Takes a screen out of its parent and deletes it once the current event is done.
void removeFromParent(QWidget *screen);
// The child screens `parent` holds now.
int childScreenCount(const QWidget *parent);
// Calls `changed` with the number of child screens of `parent` now and whenever it changes; ends
// with `parent`.
void watchChildScreens(QWidget *parent, std::function<void(int count)> changed);

QColor hex(quint32 rgb);
// A plain widget with a background and an optional 1-point border (0 = none) and corner radius.
void setBackground(QWidget *view, quint32 background, std::optional<quint32> border = std::nullopt,
                   int cornerRadius = 0, int borderWidth = 1);
// A flat push button: title colour, background (none = transparent), border and corner radius.
void styleButton(QAbstractButton *button, quint32 titleColor, std::optional<quint32> background = std::nullopt,
                 std::optional<quint32> border = std::nullopt, int cornerRadius = 0, int borderWidth = 1,
                 int fontPixelSize = 14);

} // namespace ZDRPracticeScreen

namespace ZDRPracticeScreen {
// Registers the practice screens that are created by class name (once; later calls do nothing).
void registerScreens();
} // namespace ZDRPracticeScreen
