#pragma once

#include "base/ZDRAlertView.h"
#include "base/ZDRToastWindowController.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

struct ZDRError;

// How every screen shows its messages. A screen ("view controller") is a QWidget; each helper
// takes the screen that asks. In-window alerts and the toast go to the key window (the active
// window, or the screen's own window when it is visible and no window is active). Callbacks never
// reach a screen that has gone away: they are dropped with it.
namespace ZDRViewControllerHelper {

// The content of the window alerts and toasts go into; null when there is none.
QWidget *keyWindowContent(QWidget *viewController);

// A timed alert with a tip image (empty: none) and a title; it removes itself after `seconds`,
// running `completion` first. Without a window the completion still runs after the delay.
void showAlertWithTitle(QWidget *viewController, const QString &title, const QString &imageName, double seconds,
                        std::function<void()> completion = {});
// An in-window alert with buttons (first title left, tag 0; last title right, tag 1); it stays
// until dismissAlertView. No titles: the timed alert with title and image for one second.
void showAlertWithTitle(QWidget *viewController, const QString &title, const QString &content,
                        const QString &imageName, const QStringList &buttonTitles, ZDRAlertView::TapBlock completion);
void dismissAlertView(QWidget *viewController);

// The shared loading toast, until dismissToastView (or `seconds` later).
void showToastViewTitle(QWidget *viewController, const QString &title);
void showToastViewTitle(QWidget *viewController, const QString &title, double seconds);
void dismissToastView(QWidget *viewController);

// The modal alert window with one or two buttons; returns when it has closed, after the completion
// ran with (button, tag): tag 0 is the first title's button. Closing the window answers like its
// last button. A modal alert already shown by this screen is dismissed first.
void showModalAlertWithTitle(QWidget *viewController, const QString &title, const QString &content,
                        const QString &tipImage, const QStringList &buttonTitles,
                        ZDRToastWindowController::Completion completion);
// The modal alert window this screen showed last (null when none or gone).
ZDRToastWindowController *toastWindowVC(QWidget *viewController);

// A modal warning "提示" with the error's service message, "服务器异常" when the service's
// answer was of no use, or "请求失败" for other errors.
void showError(QWidget *viewController, const ZDRError &error);

// Opens an http or https URL in the default browser; anything else opens nothing. False when
// nothing was opened (not such a URL, or no browser could be started).
bool openURLWithBrowser(const QString &url);

// Creates the screen registered under a class name, first removing (and deleting) the last of the
// parent's own child screens of that class; screens further down are left alone. Adding the new screen and placing it is the caller's work; null for
// an empty or unregistered name.
QWidget *addChildViewControllerWithName(QWidget *parent, const QString &className);

// Screens that others create by class name register a factory once (for instance before the
// screen that opens them is shown).
void registerViewController(const QString &className, std::function<QWidget *()> factory);
template<typename T>
void registerViewController()
{
    registerViewController(QString::fromLatin1(T::staticMetaObject.className()), [] { return new T; });
}
bool isViewControllerRegistered(const QString &className);

} // namespace ZDRViewControllerHelper
