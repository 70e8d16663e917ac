#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
#include <xcb/xcb.h>
#endif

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

void setNativeBackground(QWindow *window, QColor colour)
{
#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection() || !window->handle())
        return;
    // Qt's X11 windows name no background, so the X server leaves what lay beneath (black on a
    // bare screen) in a grown window until it is drawn. The pixel value is the colour's 24 bits,
    // as the default TrueColor visual reads them.
    const uint32_t pixel = colour.rgb() & 0xFFFFFFu;
    xcb_connection_t *connection = x11->connection();
    xcb_change_window_attributes(connection, xcb_window_t(window->winId()), XCB_CW_BACK_PIXEL, &pixel);
    xcb_flush(connection);
#else
    Q_UNUSED(window);
    Q_UNUSED(colour);
#endif
}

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
