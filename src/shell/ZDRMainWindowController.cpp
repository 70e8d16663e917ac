#include "shell/ZDRMainWindowController.h"

#include "platform/Screen.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QLayout>
#include <QMargins>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;

ZDRMainWindowController::ZDRMainWindowController(QObject *parent)
    : QObject(parent)
    , m_window(new QWidget)
{
    m_window->setObjectName(u"ZDRMainWindowController"_s);
    // The title the home's pages give it, so that it reads the same before a login and after a logout.
    m_window->setWindowTitle(u"Zandoro1对1"_s);
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    // White wherever no content is drawn yet, as the contents' own backgrounds are.
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);
    // The window keeps the size its content fixes (the login view, then the home), so the window
    // manager offers no maximise button; set before the window is first shown.
    m_window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                             | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *content = new QWidget(m_window);
    content->setObjectName(u"contentView"_s);
    layout->addWidget(content);
    m_content = content;
    m_window->installEventFilter(this);
    windowDidLoad();
}

bool ZDRMainWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The whole window is drawn at its new size before the window system shows any of it.
    // replaceContent() gives the backing store the new size ahead, so Qt, which repaints
    // everything only when the store's size differs from the window's, would draw just what
    // was marked while the window had its old size and show the rest of the new, unpainted
    // (black) memory when the grown area is exposed.
    if (watched == m_window && event->type() == QEvent::Resize)
        m_window->update();
    return QObject::eventFilter(watched, event);
}

ZDRMainWindowController::~ZDRMainWindowController()
{
    delete m_window.data();
}

QWidget *ZDRMainWindowController::window() const
{
    return m_window;
}

QWidget *ZDRMainWindowController::contentView() const
{
    return m_content;
}

namespace {
// Hides content that is leaving the window without handing its keyboard focus on: Qt would pass
// it along the focus chain as if Tab had been pressed, to a view prepared under it (a web page
// then focuses its first link or button, framed, and Enter would press it).
void hideLeaving(QWidget *old)
{
    if (QWidget *focus = QApplication::focusWidget(); focus && (focus == old || old->isAncestorOf(focus)))
        focus->clearFocus();
    old->hide();
}
} // namespace

void ZDRMainWindowController::setContentViewController(QWidget *view)
{
    if (!m_window || !view || view == m_content)
        return;
    QWidget *old = m_content;
    if (old) {
        m_window->layout()->removeWidget(old);
        hideLeaving(old);
        old->deleteLater();
    }
    // A view prepared in this window stays where it is: a new parent would hide it and show it
    // again (its web views would stop and restart their pages' drawing).
    if (view->parentWidget() != m_window)
        view->setParent(m_window);
    m_window->layout()->addWidget(view);
    view->setUpdatesEnabled(true);
    view->show();
    m_content = view;
}

void ZDRMainWindowController::prepareContent(QWidget *view, QSize size)
{
    if (!m_window || !view || view == m_content)
        return;
    // Under the current content, which covers the whole window: nothing of it shows, and it
    // draws nothing meanwhile (its own drawing would only be drawn over).
    view->setParent(m_window);
    view->setGeometry(QRect(QPoint(), size));
    view->setUpdatesEnabled(false);
    view->lower();
    view->show();
}

void ZDRMainWindowController::replaceContent(QWidget *view, QSize size)
{
    if (!m_window || !view || size.isEmpty())
        return;
    QWidget *window = m_window;
    // Nothing is drawn until the window has its new size and content. The old content goes
    // first, cleared away by the window system (no paint of ours, which would wait for the X
    // server to finish the last one): while the window manager resizes the window the pupil sees
    // a plain white window, not the old content in a corner of the bigger one.
    window->setUpdatesEnabled(false);
    QWidget *old = m_content;
    if (old == view)
        old = nullptr;
    if (old) {
        hideLeaving(old);
        platform::Screen::clearToNativeBackground(window->windowHandle());
    }
    // Limits that admit both the old size and the new one, so that neither change of a limit
    // resizes the widget by itself.
    window->setMinimumSize(size.boundedTo(window->size()));
    window->setMaximumSize(size.expandedTo(window->size()));
    // The window manager, though, learns only the new fixed size: a window it saw as resizable
    // for a moment keeps the resize handle it was framed with (openbox 3.6), on a window that
    // cannot be resized.
    if (QWindow *handle = window->windowHandle()) {
        handle->setMinimumSize(size);
        handle->setMaximumSize(size);
    }
    // The new content goes in and is shown before the window's geometry changes: every step that
    // waits for an answer of the X server (taking a window's widget in, the pointer's position
    // for a widget shown under it, the backing store's new memory) is taken now, while the
    // server is idle, and not after the resize, while the window manager reframes the window and
    // each answer waits for it. It stays out of the layout until then, at its own size: laid out
    // at the old size first, a web view would draw its page at each size.
    if (old) {
        window->layout()->removeWidget(old);
        old->deleteLater();
    }
    if (view->parentWidget() != window)
        view->setParent(window);
    view->setGeometry(QRect(QPoint(), size));
    // A view prepared under the old content draws from the window's next paint on.
    view->setUpdatesEnabled(true);
    view->show();
    m_content = view;
    // The backing store at the new size now, its memory mapped in one call (on first touch each
    // 4 KiB page of a new image costs a fault: tens of ms for a window of the home's size).
    if (QBackingStore *store = window->backingStore()) {
        store->resize(size);
        platform::Screen::populateBackingStore(store);
    }
    QRect target(window->geometry().topLeft(), size);
    if (const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        // Centred as a whole, title bar and borders included.
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                               frame.bottom() - client.bottom());
        QRect outer(QPoint(), size.grownBy(margins));
        outer.moveCenter(screen->availableGeometry().center());
        target.moveTopLeft(outer.topLeft() + QPoint(margins.left(), margins.top()));
    }
    window->setGeometry(target);
    // The store's new memory is black until it is drawn, and Qt shows what the store holds
    // wherever the window system exposes the grown window before its next paint and wherever a
    // widget draws nothing (a web view with no frame of its page yet): filled with the window's
    // white, as the window system shows an area not drawn yet. The first paint would pay for the
    // first touch of that memory and wait for the X server's last flush all the same; after the
    // resize request, so that the window manager reframes the window meanwhile.
    if (QBackingStore *store = window->backingStore(); store && store->size() == size) {
        const QRect all(QPoint(), size);
        store->beginPaint(all);
        if (QPaintDevice *device = store->paintDevice()) {
            QPainter painter(device);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(all, window->palette().color(QPalette::Window));
        }
        store->endPaint();
    }
    window->setFixedSize(size);
    window->layout()->addWidget(view);
    window->layout()->activate();
    // Draws the whole window at its new size (the backing store, already of that size, does not
    // ask for it by itself).
    window->setUpdatesEnabled(true);
    window->update();
}

QSize ZDRMainWindowController::fittingSize(QSize size) const
{
    if (!m_window)
        return size;
    const QRect frame = m_window->frameGeometry();
    const QRect client = m_window->geometry();
    const QSize borders(frame.width() - client.width(), frame.height() - client.height());
    return size.boundedTo(platform::Screen::availableSize() - borders);
}

QWidget *ZDRMainWindowController::contentViewController() const
{
    return m_content;
}

void ZDRMainWindowController::centerWindow()
{
    if (!m_window)
        return;
    const QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = m_window->frameGeometry();
    // Before the window manager has framed the window its frame is not known here: the margins it
    // will add are asked ahead, so that the window is centred with its title bar, as it is when
    // it comes back to the login after a logout, and does not sit lower on its first showing.
    // Placed by its contents' rectangle then, as after a logout: the window system now knows the
    // frame that goes around it.
    if (frame == m_window->geometry()) {
        if (const QMargins margins = platform::Screen::expectedFrameMargins(m_window->windowHandle());
            !margins.isNull()) {
            QRect outer = frame.marginsAdded(margins);
            outer.moveCenter(screen->availableGeometry().center());
            m_window->setGeometry(QRect(outer.topLeft() + QPoint(margins.left(), margins.top()), m_window->size()));
            return;
        }
    }
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
}

void ZDRMainWindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    // When the window grows for the home, the area the window system adds is white until the
    // home is drawn there, as the contents are, not black.
    platform::Screen::setNativeBackground(m_window->windowHandle(), Qt::white);
    m_window->raise();
}

void ZDRMainWindowController::makeKeyAndOrderFront()
{
    if (!m_window)
        return;
    showWindow();
    // Asking the window system to activate a window waits for its answer; the window that has
    // the keyboard already needs nothing.
    if (!m_window->isActiveWindow())
        m_window->activateWindow();
}

void ZDRMainWindowController::setWindowFrame(const QRect &frame)
{
    if (!m_window)
        return;
    m_window->resize(frame.size());
    m_window->update();
}
