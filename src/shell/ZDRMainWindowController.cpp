#include "shell/ZDRMainWindowController.h"

#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QLayout>
#include <QMargins>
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
    windowDidLoad();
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

void ZDRMainWindowController::setContentViewController(QWidget *view)
{
    if (!m_window || !view || view == m_content)
        return;
    QWidget *old = m_content;
    if (old) {
        m_window->layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    view->setParent(m_window);
    m_window->layout()->addWidget(view);
    view->show();
    m_content = view;
}

void ZDRMainWindowController::replaceContent(QWidget *view, QSize size)
{
    if (!m_window || !view || size.isEmpty())
        return;
    QWidget *window = m_window;
    // The old content goes first, drawn away at once: until the window manager has resized the
    // window and the new content has been drawn at its size, the pupil sees a plain white window
    // instead of the old content in a corner of the bigger one.
    if (QWidget *old = m_content; old && old != view) {
        old->hide();
        window->repaint();
    }
    window->setUpdatesEnabled(false);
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
    window->setFixedSize(size);
    // The new content goes in at the new size: shown into the old one, it would be laid out at
    // the old size first and at the new one again (a web view draws its page anew at each size).
    setContentViewController(view);
    if (QLayout *layout = window->layout())
        layout->activate();
    window->setUpdatesEnabled(true);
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
    m_window->activateWindow();
}

void ZDRMainWindowController::setWindowFrame(const QRect &frame)
{
    if (!m_window)
        return;
    m_window->resize(frame.size());
    m_window->update();
}
