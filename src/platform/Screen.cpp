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

qreal backingScaleFactor()
{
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

} // namespace platform::Screen
