/*
 * Answers questions about the main screen and drives the X11 window system for the application's
 * windows. The screen queries look first at a test override, then at the primary screen of a
 * running GUI application, and last fall back to fixed values. The overrides live in
 * function-local statics that the test setters write and the queries read. The X11 helpers reach
 * the X server through Qt's native X11 interface and return without doing anything when there is
 * no GUI application, no connection or no native window. Builds without xcb, and other systems,
 * compile them to no-ops.
 */
#include "platform/Screen.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QScreen>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#endif

namespace platform::Screen {

namespace {
// An empty size means no override; only setAvailableSizeForTesting writes it and only
// availableSize reads it.
QSize &overrideSize()
{
    static QSize size;
    return size;
}
// Zero or less means no override; backingScaleFactor uses only positive values.
qreal &overrideScale()
{
    static qreal scale = 0;
    return scale;
}
#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
// only_if_exists is 0, so the server creates an unknown name rather than answering none.
// XCB_ATOM_NONE comes back only when the request fails and there is no reply, and free(nullptr) is
// harmless then.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}
#endif

} // namespace

void setNativeBackground(QWindow *window, QColor colour)
{
#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The handle check returns early instead of letting winId() create a native window as a side
    // effect.
    if (!window || !x11 || !x11->connection() || !window->handle())
        return;
    // Qt's X11 windows name no background, so the X server leaves what lay beneath (black on a
    // bare screen) in a grown window until it is drawn. The pixel value is the colour's 24 bits,
    // as the default TrueColor visual reads them.
    const uint32_t pixel = colour.rgb() & 0xFFFFFFu;
    xcb_connection_t *connection = x11->connection();
    // Example: QColor(0x20, 0x30, 0x40) gives rgb() 0xFF203040, and the mask drops the alpha byte,
    // leaving the pixel 0x203040.
    xcb_change_window_attributes(connection, xcb_window_t(window->winId()), XCB_CW_BACK_PIXEL, &pixel);
    xcb_flush(connection);
#else
    Q_UNUSED(window);
    Q_UNUSED(colour);
#endif
}

void clearToNativeBackground(QWindow *window)
{
#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection() || !window->handle())
        return;
    xcb_connection_t *connection = x11->connection();
    // A zero width and height mean the whole window.
    xcb_clear_area(connection, 0, xcb_window_t(window->winId()), 0, 0, 0, 0);
    // The flush sends the buffered request now rather than with some later request, so the change
    // or clear takes effect at once.
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

void populateBackingStore(QBackingStore *store)
{
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    // Only raster backing stores, whose paint device is a QImage, are populated; any other device
    // returns untouched.
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto *image = static_cast<const QImage *>(device);
    const qsizetype bytes = image->sizeInBytes();
    if (image->isNull() || bytes <= 0)
        return;
    // Whole pages around the image's bytes; a kernel without the call (before Linux 5.14) says
    // so and the pages come as they are first drawn.
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    // Example with 4096-byte pages: bits at 0x1000A10 and 8192 bytes give first 0x1000000 and end
    // 0x1002A10, a length of 10768 bytes that spans three pages.
    const auto first = quintptr(image->constBits()) & ~(page - 1);
    const auto end = quintptr(image->constBits()) + quintptr(bytes);
    // The result is ignored; if the call fails, the pages simply fault in as they are first drawn.
    madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(store);
#endif
}

QMargins expectedFrameMargins(QWindow *window)
{
#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // No handle check here, so winId() below creates the native window when it has none yet.
    if (!window || !x11 || !x11->connection())
        return {};
    xcb_connection_t *connection = x11->connection();
    const auto client = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || supported == XCB_ATOM_NONE)
        return {};
    // Only a window manager that lists the request answers it; without one there is nothing to wait for.
    bool answers = false;
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 1024), nullptr)) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        // The value length is in bytes, so it is divided by the atom size to get the number of
        // entries.
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        answers = std::find(atoms, atoms + count, request) != atoms + count;
        free(reply);
    }
    if (!answers)
        return {};
    const auto read = [&]() -> std::optional<QMargins> {
        std::optional<QMargins> margins;
        if (xcb_get_property_reply_t *reply = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, client, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr)) {
            // Only a complete four-value property counts; any other length leaves the answer
            // unknown.
            if (xcb_get_property_value_length(reply) == 16) {
                const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply));
                // left, right, top, bottom in device pixels
                const qreal scale = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1.0;
                // The property holds left, right, top, bottom, while QMargins takes left, top,
                // right, bottom, hence the index order. Example: 2, 2, 60, 2 at scale 2 gives (1,
                // 30, 1, 1).
                margins = QMargins(qRound(v[0] / scale), qRound(v[2] / scale), qRound(v[1] / scale), qRound(v[3] / scale));
            }
            free(reply);
        }
        return margins;
    };
    // A property already set, for instance on a window that was framed before, is returned without
    // asking again.
    if (const std::optional<QMargins> known = read())
        return *known;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = client;
    event.type = request;
    // Sending to the root with the substructure masks is what routes the request to the window
    // manager.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
    // The window manager answers by setting the property, within a round trip of its own.
    QElapsedTimer waited;
    waited.start();
    // Polls every 2 ms for up to 250 ms, blocking the calling thread; a window manager that stays
    // silent yields empty margins.
    while (!waited.hasExpired(250)) {
        if (const std::optional<QMargins> answer = read())
            return *answer;
        QThread::msleep(2);
    }
    return {};
#else
    Q_UNUSED(window);
    return {};
#endif
}

bool blendsTranslucentWindows()
{
    // Without a GUI application there is no window system to ask.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("offscreen") || name == QLatin1String("minimal") || name == QLatin1String("vnc"))
        return false;
    if (name != QLatin1String("xcb"))
        return true; // Wayland and the other desktops always compose their windows
#if QT_CONFIG(xcb) && defined(ZDR_HAVE_XCB)
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    // A compositing manager owns the selection _NET_WM_CM_Sn of the screen it composes; the
    // screen number is the one DISPLAY names (":0.1"), 0 without one.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const qsizetype colon = display.lastIndexOf(':');
    const int screen = dot > colon ? display.mid(dot + 1).toInt() : 0;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t atom = internAtom(connection, selection.constData());
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *reply
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
    // A failed request or an unowned selection both mean no compositor.
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
#else
    return false;
#endif
}

QSize availableSize()
{
    // A test override wins even when a real screen exists.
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
    // The origin stays (0, 0) without a screen, and the size may still come from the override.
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
