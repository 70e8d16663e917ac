#include "shell/ZDRMainWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

ZDRMainWindowController::ZDRMainWindowController(QObject *parent)
    : QObject(parent)
    , m_window(new QWidget)
{
    m_window->setObjectName(u"ZDRMainWindowController"_s);
    // The title the home's pages give it, so that it reads the same before a login and after a logout.
    m_window->setWindowTitle(u"Zandoro1对1"_s);
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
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
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
}

void ZDRMainWindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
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
