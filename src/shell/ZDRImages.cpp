#include "shell/ZDRImages.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

// The images are compiled into the static widgets library, whose resource initialiser the linker
// would drop unless something calls it. Outside any namespace, as the macro requires.
static void ensureResources()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace ZDRImages {

namespace {
QString svgPath(const QString &name) { return u":/images/"_s + name + u".svg"_s; }
QString pngPath(const QString &name) { return u":/images/"_s + name + u".png"_s; }
} // namespace

bool hasImage(const QString &name)
{
    // Names come from callers and are never paths.
    if (name.isEmpty() || name.contains(u'/'))
        return false;
    ensureResources();
    return QFile::exists(svgPath(name)) || QFile::exists(pngPath(name));
}

QPixmap imageNamed(const QString &name, qreal devicePixelRatio)
{
    if (!hasImage(name))
        return {};
    if (QFile::exists(svgPath(name))) {
        QSvgRenderer renderer(svgPath(name));
        if (!renderer.isValid())
            return {};
        const qreal dpr = qMax<qreal>(1.0, devicePixelRatio);
        const QSize size = renderer.defaultSize();
        QPixmap pix(size * dpr);
        pix.fill(Qt::transparent);
        QPainter p(&pix);
        renderer.render(&p);
        p.end();
        pix.setDevicePixelRatio(dpr);
        return pix;
    }
    return QPixmap(pngPath(name));
}

} // namespace ZDRImages
