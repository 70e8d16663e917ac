#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::Screen {

namespace {
QSize &overrideSize()
{
    static QSize size;
    return size;
}
qreal &overrideScale()
{
    static qreal scale = 0;
    return scale;
}
} // namespace

QSize availableSize()
{
    if (!overrideSize().isEmpty())
        return overrideSize();
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *s = QGuiApplication::primaryScreen())
            return s->availableGeometry().size();
    }
    return {1440, 900};
}

QRect visibleFrame()
{
    QPoint origin;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *s = QGuiApplication::primaryScreen())
            origin = s->availableGeometry().topLeft();
    }
    return QRect(origin, availableSize());
}

qreal backingScaleFactor()
{
    if (overrideScale() > 0)
        return overrideScale();
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *s = QGuiApplication::primaryScreen())
            return s->devicePixelRatio();
    }
    return 1.0;
}

void setAvailableSizeForTesting(QSize size)
{
    overrideSize() = size;
}

void setBackingScaleFactorForTesting(qreal scale)
{
    overrideScale() = scale;
}

} // namespace platform::Screen
