#include "base/ZDRViewControllerHelper.h"

#include "platform/Browser.h"
#include "base/ZDRToastView.h"
#include "base/net/ZDRError.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <chrono>

using namespace Qt::StringLiterals;

namespace ZDRViewControllerHelper {

namespace {

QHash<QString, std::function<QWidget *()>> &registry()
{
    static QHash<QString, std::function<QWidget *()>> factories;
    return factories;
}

std::chrono::milliseconds toMs(double seconds)
{
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qint64(seconds * 1000.0 + 0.5));
}

// Delayed work belongs to the screen that asked: it is dropped when the screen goes away.
QObject *contextFor(QWidget *viewController)
{
    return viewController ? static_cast<QObject *>(viewController) : static_cast<QObject *>(qApp);
}

// An alert that outlives the screen that showed it would call into nothing: it goes with it.
void tieToScreen(QWidget *viewController, QWidget *view)
{
    if (viewController && view && view != viewController)
        QObject::connect(viewController, &QObject::destroyed, view, &QObject::deleteLater);
}

} // namespace

QWidget *keyWindowContent(QWidget *viewController)
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    // Window managers differ on when a shown window becomes active; the asking screen's own window
    // stands in while nothing is active.
    if (viewController && viewController->window() && viewController->window()->isVisible())
        return viewController->window();
    return nullptr;
}

void showAlertWithTitle(QWidget *viewController, const QString &title, const QString &imageName, double seconds,
                        std::function<void()> completion)
{
    QPointer<ZDRAlertView> alert = ZDRAlertView::alertWithTitle(title, imageName);
    ZDRAlertView::addAlertViewToWindow(alert, keyWindowContent(viewController));
    tieToScreen(viewController, alert);
    QTimer::singleShot(toMs(seconds), contextFor(viewController), [alert, completion = std::move(completion)] {
        if (completion)
            completion();
        if (alert) {
            alert->hide();
            alert->deleteLater();
        }
    });
}

void showAlertWithTitle(QWidget *viewController, const QString &title, const QString &content,
                        const QString &imageName, const QStringList &buttonTitles, ZDRAlertView::TapBlock completion)
{
    if (buttonTitles.isEmpty()) {
        showAlertWithTitle(viewController, title, imageName, 1.0);
        return;
    }
    auto *alert = ZDRAlertView::alertWithTitle(title, content, imageName, buttonTitles);
    alert->setTapBlock(std::move(completion));
    QPointer<ZDRAlertView> guard(alert);
    ZDRAlertView::addAlertViewToWindow(alert, keyWindowContent(viewController));
    tieToScreen(viewController, guard);
}

void dismissAlertView(QWidget *viewController)
{
    QWidget *content = keyWindowContent(viewController);
    if (!content)
        return;
    for (ZDRAlertView *alert : content->findChildren<ZDRAlertView *>(Qt::FindDirectChildrenOnly)) {
        alert->hide();
        alert->deleteLater();
    }
}

void showToastViewTitle(QWidget *viewController, const QString &title)
{
    QWidget *content = keyWindowContent(viewController);
    if (!content)
        return;
    ZDRToastView::toastViewWithTitle(title)->addToContent(content);
}

void showToastViewTitle(QWidget *viewController, const QString &title, double seconds)
{
    showToastViewTitle(viewController, title);
    // Dismissing touches no state of the screen, so it runs even when the screen has gone: a toast
    // must not stay up for ever.
    QTimer::singleShot(toMs(seconds), qApp, [screen = QPointer<QWidget>(viewController)] {
        dismissToastView(screen);
    });
}

void dismissToastView(QWidget *viewController)
{
    QWidget *content = keyWindowContent(viewController);
    if (!content)
        return;
    for (ZDRToastView *toast : content->findChildren<ZDRToastView *>(Qt::FindDirectChildrenOnly)) {
        toast->hide();
        content->removeEventFilter(toast);
        toast->setParent(nullptr);
    }
}

ZDRToastWindowController *toastWindowVC(QWidget *viewController)
{
    if (!viewController)
        return nullptr;
    const auto windows = viewController->findChildren<ZDRToastWindowController *>(Qt::FindDirectChildrenOnly);
    return windows.isEmpty() ? nullptr : windows.last();
}

void showModalAlertWithTitle(QWidget *viewController, const QString &title, const QString &content,
                             const QString &tipImage, const QStringList &buttonTitles,
                        ZDRToastWindowController::Completion completion)
{
    if (viewController) {
        for (auto *old : viewController->findChildren<ZDRToastWindowController *>(Qt::FindDirectChildrenOnly)) {
            old->dismiss();
            old->deleteLater();
        }
    }
    QPoint centre;
    if (viewController && viewController->window())
        centre = viewController->window()->frameGeometry().center();
    // A child of the screen: if the screen goes away while the window runs, the window goes too and
    // no completion reaches the deleted screen.
    auto *window = new ZDRToastWindowController(centre, title, content, tipImage, buttonTitles.mid(0, 2),
                                                std::move(completion), viewController);
    if (!viewController)
        window->setAttribute(Qt::WA_DeleteOnClose);
    window->runModal();
}

void showError(QWidget *viewController, const ZDRError &error)
{
    QString text = u"请求失败"_s;
    if (error.domain == QLatin1StringView(kZDRNetworkErrorDomain))
        text = error.userInfo.value(QLatin1StringView(kZDRNetworkMessageKey)).toString();
    else if (error.isServiceFailure())
        text = QString::fromUtf16(kZDRServiceFailureText);
    // The application's own alert window rather than the system's message box, which under a
    // window manager came up as a small grey window with a clipped title and window buttons.
    showModalAlertWithTitle(viewController, u"提示"_s, text, QString(), {u"确定"_s}, nullptr);
}

bool openURLWithBrowser(const QString &url)
{
    if (url.isEmpty())
        return false;
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.scheme().isEmpty())
        return false;
    return platform::Browser::openUrl(u);
}

void registerViewController(const QString &className, std::function<QWidget *()> factory)
{
    if (className.isEmpty() || !factory)
        return;
    registry().insert(className, std::move(factory));
}

bool isViewControllerRegistered(const QString &className)
{
    return registry().contains(className);
}

QWidget *addChildViewControllerWithName(QWidget *parent, const QString &className)
{
    if (className.isEmpty())
        return nullptr;
    const auto factory = registry().value(className);
    if (!factory)
        return nullptr;
    if (parent) {
        const QByteArray name = className.toLatin1();
        // Only the parent's own child screens count: a screen of that class deeper down belongs to
        // one of them and stays.
        QWidget *last = nullptr;
        for (QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->inherits(name.constData()) && !child->isWindow())
                last = child;
        if (last) {
            last->hide();
            last->setParent(nullptr);
            last->deleteLater();
        }
    }
    return factory();
}

} // namespace ZDRViewControllerHelper
