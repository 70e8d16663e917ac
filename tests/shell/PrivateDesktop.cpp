#include "PrivateDesktop.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(ZDR_HAVE_XCB)
#include <xcb/xcb.h>
#endif

using namespace Qt::StringLiterals;

namespace zdrtest {

namespace {

pid_t spawn(const QByteArray &program, const QList<QByteArray> &args, int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd)
                close(fd);
        }
        QList<char *> argv;
        argv << const_cast<char *>(program.constData());
        for (const QByteArray &a : args)
            argv << const_cast<char *>(a.constData());
        argv << nullptr;
        execv(program.constData(), argv.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

#if defined(ZDR_HAVE_XCB)
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}
#endif

} // namespace

bool PrivateDesktop::start(QSize screen, WindowManager manager)
{
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (xvfb.isEmpty())
        return false;
    const QByteArray geometry = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height()) + "x24";
    QByteArray number;
    // Xvfb picks a free display number itself; another X server starting at the same moment on a
    // shared machine can take it first, and then this one ends at once: try again.
    for (int attempt = 0; attempt < 5 && number.isEmpty(); ++attempt) {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_server = spawn(xvfb.toLocal8Bit(),
                         {"-displayfd", QByteArray::number(fds[1]), "-screen", "0", geometry, "-nolisten", "tcp",
                          // Without it the server resets whenever its last client goes, and refuses
                          // connections while it does: the window manager, starting just as the
                          // readiness check below lets go of its connection, would find no display.
                          "-noreset"},
                         fds[1]);
        close(fds[1]);
        char ch = 0;
        while (m_server > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
            number.append(ch);
        close(fds[0]);
        if (number.isEmpty()) {
            end(m_server);
            QThread::msleep(100);
        }
    }
    if (number.isEmpty())
        return false;
    const QByteArray display = ':' + number;
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");

    const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
    const QString touch = QStandardPaths::findExecutable(u"touch"_s);
    m_markDir = std::make_unique<QTemporaryDir>();
    if (manager == WindowManager::Openbox && !openbox.isEmpty() && !touch.isEmpty() && m_markDir->isValid()) {
        // Openbox 3.6 announces itself (_NET_SUPPORTING_WM_CHECK) as it takes the screen, well
        // before its event loop runs. Meanwhile it reads events into a queue of its own to find
        // a timestamp, and its loop, which asks only Xlib whether events are pending, leaves a
        // window's map request caught there unhandled until some other event comes: the window
        // is never shown. Its start-up command runs once it is ready, just before the loop.
        const QString mark = m_markDir->filePath(u"openbox-started"_s);
        const QByteArray startup = "'" + touch.toLocal8Bit() + "' '" + mark.toLocal8Bit() + "'";
        m_manager = spawn(openbox.toLocal8Bit(), {"--sm-disable", "--startup", startup});
        QElapsedTimer waited;
        waited.start();
        while (m_manager > 0 && !waited.hasExpired(20000)) {
            if (QFileInfo::exists(mark)) {
                m_managerReady = true;
                break;
            }
            QThread::msleep(20);
        }
    }
    return true;
}

void PrivateDesktop::stop()
{
    end(m_manager);
    m_managerReady = false;
    end(m_server);
}

WindowFrame frameOf(const QWindow *window)
{
    WindowFrame frame;
#if defined(ZDR_HAVE_XCB)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection())
        return frame;
    xcb_connection_t *c = x11->connection();
    const auto client = xcb_window_t(window->winId());
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, client), nullptr);
    if (!tree)
        return frame;
    const xcb_window_t parent = tree->parent;
    const xcb_window_t root = tree->root;
    free(tree);
    frame.framed = parent != root;

    const xcb_atom_t allowed = atom(c, "_NET_WM_ALLOWED_ACTIONS");
    if (xcb_get_property_reply_t *r
        = xcb_get_property_reply(c, xcb_get_property(c, 0, client, allowed, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < n; ++i) {
            if (xcb_get_atom_name_reply_t *name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr)) {
                frame.allowedActions << QByteArray(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
                free(name);
            }
        }
        free(r);
    }
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    if (xcb_get_property_reply_t *r
        = xcb_get_property_reply(c, xcb_get_property(c, 0, client, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr)) {
        if (xcb_get_property_value_length(r) == 16) {
            const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(r));
            for (int i = 0; i < 4; ++i)
                frame.extents << int(values[i]);
        }
        free(r);
    }
#else
    Q_UNUSED(window);
#endif
    return frame;
}

namespace {
#if defined(ZDR_HAVE_XCB)
// The rectangle of ShownPart; empty when the window is gone.
QRect visibleRectOn(xcb_connection_t *c, xcb_window_t client)
{
    // A window's rectangle on the root window.
    const auto onRoot = [c](xcb_window_t w, xcb_window_t root) -> std::optional<QRect> {
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!g)
            return std::nullopt;
        const QSize size(g->width, g->height);
        free(g);
        xcb_translate_coordinates_reply_t *t
            = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
        if (!t)
            return std::nullopt;
        const QRect rect(QPoint(t->dst_x, t->dst_y), size);
        free(t);
        return rect;
    };
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, client), nullptr);
    if (!tree)
        return {};
    const xcb_window_t root = tree->root;
    xcb_window_t parent = tree->parent;
    free(tree);
    const std::optional<QRect> own = onRoot(client, root);
    if (!own)
        return {};
    QRect visible = *own;
    while (parent && parent != root) {
        const std::optional<QRect> outer = onRoot(parent, root);
        if (!outer)
            return {};
        visible &= *outer;
        xcb_query_tree_reply_t *up = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        if (!up)
            return {};
        parent = up->parent;
        free(up);
    }
    return visible.translated(-own->topLeft());
}

// What the screen shows of `client`, measured and read under a grab of the server; empty while
// it is not mapped.
ShownPart readShownPart(xcb_connection_t *c, xcb_window_t client)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ShownPart part;
    xcb_grab_server(c);
    xcb_get_window_attributes_reply_t *attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, client), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    if (viewable)
        part.rect = visibleRectOn(c, client);
    xcb_translate_coordinates_reply_t *origin
        = part.rect.isEmpty() ? nullptr
                              : xcb_translate_coordinates_reply(
                                    c,
                                    xcb_translate_coordinates(c, client, root, int16_t(part.rect.x()),
                                                              int16_t(part.rect.y())),
                                    nullptr);
    xcb_get_image_reply_t *image
        = origin ? xcb_get_image_reply(c,
                                       xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, origin->dst_x, origin->dst_y,
                                                     uint16_t(part.rect.width()), uint16_t(part.rect.height()), ~0u),
                                       nullptr)
                 : nullptr;
    free(origin);
    xcb_ungrab_server(c);
    xcb_flush(c);
    // The test desktop's screen is 24 bits deep, 32 bits a pixel: Qt's RGB32 as it is.
    if (image && image->depth == 24
        && xcb_get_image_data_length(image) == part.rect.width() * part.rect.height() * 4) {
        part.image
            = QImage(xcb_get_image_data(image), part.rect.width(), part.rect.height(), QImage::Format_RGB32).copy();
    }
    free(image);
    if (part.image.isNull())
        part.rect = QRect();
    return part;
}
#endif
} // namespace

ShownPart grabShownPart(const QWindow *window)
{
#if defined(ZDR_HAVE_XCB)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection())
        return {};
    return readShownPart(x11->connection(), xcb_window_t(window->winId()));
#else
    Q_UNUSED(window);
    return {};
#endif
}

ShownSampler::ShownSampler(const QWindow *window, std::chrono::milliseconds period, Look look)
{
#if defined(ZDR_HAVE_XCB)
    if (!window)
        return;
    const auto client = xcb_window_t(window->winId());
    const QByteArray display = qgetenv("DISPLAY");
    m_thread = std::thread([this, client, display, period, look = std::move(look)] {
        xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            lock.unlock();
            // Errors (a request for a window gone) come as events; nothing here waits for one.
            while (xcb_generic_event_t *event = xcb_poll_for_event(c))
                free(event);
            if (ShownPart part = readShownPart(c, client); !part.image.isNull())
                look(part);
            lock.lock();
            m_wake.wait_for(lock, period, [this] { return m_stopping; });
        }
        lock.unlock();
        xcb_disconnect(c);
    });
#else
    Q_UNUSED(window);
    Q_UNUSED(period);
    Q_UNUSED(look);
#endif
}

void ShownSampler::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace zdrtest
