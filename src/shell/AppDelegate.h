#pragma once

#include "classroom/ZDRLessonHost.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class ZDRLoginViewController;
class ZDRMainWindowController;
class QWidget;

// The application delegate: runs the launch sequence and owns the main window's controller, which
// the shell reaches through `AppDelegate::shared()->mainWindowC()` and the lesson through its host.
class AppDelegate : public QObject, public ZDRLessonHost
{
    Q_OBJECT
public:
    // The entry point's whole work: makes the application object and this delegate, launches,
    // runs the event loop and returns its result.
    static int run(int argc, char *argv[]);
    // The delegate of the running application; nullptr before launch and after the loop ended.
    static AppDelegate *shared();
    // What every window shows of the application: its display name (which window titles fall
    // back on) and Qt's own dialogs, menus and buttons in Chinese. Needs the application object;
    // true when Qt's Chinese translations were found and installed.
    static bool setUpPresentation();
    static constexpr char kDisplayName[] = "Zandoro1对1";

    AppDelegate();
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // Another start of the application asked for it: its windows come to the front.
    void bringToFront();

    // Launch steps, public for tests.
    void initlizedConfigContent();
    void installIdInterface();
    void initMainWindow();

    ZDRLoginViewController *loginViewController() const;
    ZDRMainWindowController *mainWindowC() const { return m_mainWindowC.get(); }
    // ZDRLessonHost: the main window comes back, centred, in front.
    void lessonWindowDidClose() override;

    static constexpr int kLoginWidth = 900;
    static constexpr int kLoginHeight = 500;

private:
    void setUpLoginManager();
    // Runs `work` on the main loop once the widget has painted its first frame.
    void afterFirstFrame(QWidget *widget, std::function<void()> work);

    // The main window owns the login view once it is in the window; it may replace it later.
    QPointer<ZDRLoginViewController> m_loginViewController;
    std::unique_ptr<ZDRMainWindowController> m_mainWindowC;
};
