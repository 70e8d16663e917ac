#include "classroom/ZDRTutorWindow.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

ZDRTutorWindow::ZDRTutorWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    // Titled, closable and miniaturisable; without the maximise hint the window manager offers no
    // zoom. Set here, before the first show, for the reason the header gives.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setObjectName(u"ZDRTutorWindow"_s);
    setWindowTitle(u"Zandoro1对1"_s);
    // The page host drops the window after the lesson has ordered it out; closing never deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    windowDidLoad();
}

void ZDRTutorWindow::setContentViewController(QWidget *controller)
{
    if (controller == m_content)
        return;
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = controller;
    if (controller)
        layout()->addWidget(controller);
}

QMargins ZDRTutorWindow::frameMarginsOf(const QWidget *window)
{
    const QWindow *handle = window ? window->windowHandle() : nullptr;
    return handle ? handle->frameMargins() : QMargins();
}

double ZDRTutorWindow::titleBarHeight(const QWidget *window)
{
    QMargins margins = frameMarginsOf(window);
    if (margins.isNull()) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (const QWidget *w : tops) {
            if (w == window || !w->isVisible() || (w->windowFlags() & Qt::FramelessWindowHint))
                continue;
            margins = frameMarginsOf(w);
            if (!margins.isNull())
                break;
        }
    }
    return double(margins.top() + margins.bottom());
}

void ZDRTutorWindow::setFrameToVisibleFrame(const QRect &frame)
{
    m_visibleFrame = frame;
    fitToVisibleFrame();
}

void ZDRTutorWindow::centerWindow() { fitToVisibleFrame(); }

void ZDRTutorWindow::makeKeyAndOrderFront()
{
    // show() and raise() leave a minimised window minimised: the lesson link would then bring
    // back nothing the pupil can see.
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void ZDRTutorWindow::fitToVisibleFrame()
{
    if (m_fitting || m_visibleFrame.isEmpty())
        return;
    // Before the window manager has framed this window, another framed window's margins are the
    // best guess, so that the first mapping already has about the right size.
    QMargins margins = frameMarginsOf(this);
    if (margins.isNull()) {
        const int extent = int(titleBarHeight(this));
        margins = QMargins(0, extent, 0, 0);
    }
    m_fitting = true;
    const QRect content = m_visibleFrame.marginsRemoved(margins);
    setFixedSize(content.size().expandedTo(QSize(0, 0)));
    // A top-level widget's geometry is its content's place on the screen.
    setGeometry(QRect(content.topLeft(), size()));
    m_fittedMargins = frameMarginsOf(this);
    m_fitting = false;
}

bool ZDRTutorWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        // The platform window exists from the first show on; its exposure follows the framing.
        if (QWindow *handle = windowHandle(); handle && handle != m_watchedHandle) {
            handle->installEventFilter(this);
            m_watchedHandle = handle;
        }
        refitWhenFramed();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
    case QEvent::WindowStateChange:
        refitWhenFramed();
        break;
    default:
        break;
    }
    return handled;
}

bool ZDRTutorWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedHandle && event->type() == QEvent::Expose)
        refitWhenFramed();
    return QWidget::eventFilter(watched, event);
}

void ZDRTutorWindow::refitWhenFramed()
{
    // The window manager reports the frame only once it has framed the window, and the window
    // may learn it from any of the events above; refit once per change of the frame.
    if (isVisible() && frameMarginsOf(this) != m_fittedMargins)
        fitToVisibleFrame();
}
