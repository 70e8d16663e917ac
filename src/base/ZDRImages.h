#pragma once

#include <QPixmap>
#include <QString>

// Images of the application by the name the code gives them ("zdr_pen", "网络连接错误"): resources
// under :/images/, SVG drawn at their own size (times the device pixel ratio) or PNG.
namespace ZDRImages {
QPixmap imageNamed(const QString &name, qreal devicePixelRatio = 1.0);
bool hasImage(const QString &name);
// Draws an SVG image on a worker (ZDRWorkerPool) now; the next imageNamed() of that name takes the
// pixels from there when it asks for the same ratio and they are back, and draws them itself
// otherwise (it never waits for a worker). For the pictures of the first screen, drawn while the
// rest of the launch runs. Main thread only.
void renderAhead(const QString &name, qreal devicePixelRatio);
} // namespace ZDRImages
