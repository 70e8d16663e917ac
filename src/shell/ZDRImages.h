#pragma once

#include <QPixmap>
#include <QString>

// Images of the application by the name the code gives them ("zdr_pen", "网络连接错误"): resources
// under :/images/, SVG drawn at their own size (times the device pixel ratio) or PNG.
namespace ZDRImages {
QPixmap imageNamed(const QString &name, qreal devicePixelRatio = 1.0);
bool hasImage(const QString &name);
} // namespace ZDRImages
