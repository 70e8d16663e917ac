// The windows of fixed size (the main window with the login view and with the home, the lesson
// window) as the window manager frames them on a pupil's desktop: it offers the pupil neither
// maximising nor resizing them and frames them without a resize handle, while the application
// still gives them their sizes.
//
// What a window manager draws for an action it does not offer is its own. Openbox 3.6 leaves out
// a title button of an action the window lacks only where that moves no other button: in its
// default layout (icon, title, minimise, maximise, close) the minimise button stands between the
// title and the maximise button, so a window that may be minimised keeps a maximise button, drawn
// as disabled and without effect. The actions it offers are what the window's hints decide.
//
// Runs on a private X server with openbox; without Xvfb or openbox on the machine it skips.

#include "PrivateDesktop.h"

#include "classroom/ZDRTutorWindow.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Reachability.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "shell/AppDelegate.h"
#include "base/ZDRClientScheme.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "shell/ZDRUpdateViewController.h"
#include "base/ZDRWebEngine.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"

#include <QApplication>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
zdrtest::PrivateDesktop *g_desktop = nullptr;

bool offersMaximise(const zdrtest::WindowFrame &frame)
{
    return frame.allowedActions.contains("_NET_WM_ACTION_MAXIMIZE_HORZ")
        || frame.allowedActions.contains("_NET_WM_ACTION_MAXIMIZE_VERT");
}

bool offersResize(const zdrtest::WindowFrame &frame)
{
    return frame.allowedActions.contains("_NET_WM_ACTION_RESIZE");
}

bool framed(const QWidget *window)
{
    return window->windowHandle() && window->windowHandle()->isExposed() && zdrtest::frameOf(window->windowHandle()).framed
        && !window->windowHandle()->frameMargins().isNull();
}

} // namespace

class TestWindowFrame : public QObject
{
    Q_OBJECT
    devservice::DevService service;
    const devservice::DemoPupil pupil = devservice::demoPupil();
    std::unique_ptr<QTemporaryDir> dir;
    double now = 1.0e9;
    int runs = 0;

    // Once the window manager has framed `window`: it may be moved, minimised and closed, but
    // neither maximised nor resized.
    void verifyFixedFrame(const QWidget *window)
    {
        QTRY_VERIFY_WITH_TIMEOUT(framed(window), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!zdrtest::frameOf(window->windowHandle()).allowedActions.isEmpty(), kWaitMs);
        // Settled: the window manager does not change its mind a moment later.
        QTest::qWait(300);
        const zdrtest::WindowFrame frame = zdrtest::frameOf(window->windowHandle());
        QVERIFY2(!offersMaximise(frame), frame.allowedActions.join(' ').constData());
        QVERIFY2(!offersResize(frame), frame.allowedActions.join(' ').constData());
        QVERIFY(frame.allowedActions.contains("_NET_WM_ACTION_MOVE"));
        QVERIFY(frame.allowedActions.contains("_NET_WM_ACTION_MINIMIZE"));
        QVERIFY(frame.allowedActions.contains("_NET_WM_ACTION_CLOSE"));
    }

private slots:
    void initTestCase()
    {
        const bool installed = !QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()
            && !QStandardPaths::findExecutable(u"openbox"_s).isEmpty();
        if (!installed)
            QSKIP("needs Xvfb and openbox: the frames are the window manager's");
        // Installed but not running is a fault of the desktop, not a reason to pass unseen.
        QVERIFY2(g_desktop->hasWindowManager(), "Xvfb and openbox are installed, but openbox did not come up");
        QVERIFY(service.listen());
        qputenv("ZDR_SERVICE_URL", service.baseUrl().toString().toUtf8());
        ZDRLoginViewController::setClockForTesting([this] { return now; });
        ZDRUpdateViewController::setQuitterForTesting([] {});
        dir = std::make_unique<QTemporaryDir>();
        platform::Defaults::setStandardForTesting(std::make_unique<platform::Defaults>(dir->filePath(u"d.ini"_s)));
        platform::AppPaths::setDocumentsDirForTesting(dir->filePath(u"Documents"_s));
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRNetworkingManager::setInstanceForTesting(
            std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
        ZDRLoginManager::resetForTesting();
        devservice::registerAllEndpoints(service);

        // A window of the default kind is offered both: the window manager reads the hints.
        QWidget reference;
        reference.resize(400, 300);
        reference.show();
        QTRY_VERIFY_WITH_TIMEOUT(framed(&reference), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(offersMaximise(zdrtest::frameOf(reference.windowHandle())), kWaitMs);
        QVERIFY(offersResize(zdrtest::frameOf(reference.windowHandle())));
    }

    void init()
    {
        // Each sign-in starts from a first start: nothing remembered.
        platform::Defaults::setStandardForTesting(
            std::make_unique<platform::Defaults>(dir->filePath(u"d%1.ini"_s.arg(++runs))));
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
        ZDRLoginManager::resetForTesting();
    }
    void cleanup() { platform::Screen::setAvailableSizeForTesting({}); }

    void theMainWindowOffersNoMaximiseBeforeAndAfterSignIn_data()
    {
        QTest::addColumn<QSize>("visibleArea"); // empty: the screen's own
        QTest::newRow("wide screen") << QSize();
        // As wide as the home may be at its narrowest: the borders must still fit.
        QTest::newRow("1024 x 768") << QSize(1024, 768);
    }
    void theMainWindowOffersNoMaximiseBeforeAndAfterSignIn()
    {
        QFETCH(QSize, visibleArea);
        platform::Screen::setAvailableSizeForTesting(visibleArea);
        AppDelegate app;
        app.applicationDidFinishLaunching();
        QWidget *window = app.mainWindowC()->window();
        verifyFixedFrame(window);
        // Centred with its title bar on its first showing, as it is when a logout brings it back,
        // not hung from the centred contents' corner (one title bar lower).
        const QRect available = window->screen()->availableGeometry();
        QTRY_VERIFY_WITH_TIMEOUT(window->frameGeometry() != window->geometry(), kWaitMs);
        const QPoint offCentre = window->frameGeometry().center() - available.center();
        QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
                 qPrintable(u"frame %1,%2 %3x%4"_s.arg(window->frameGeometry().x()).arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width()).arg(window->frameGeometry().height())));
        const QList<int> loginExtents = zdrtest::frameOf(window->windowHandle()).extents;
        QCOMPARE(loginExtents.size(), 4);

        ZDRLoginViewController *login = app.loginViewController();
        QSignalSpy pushed(login, &ZDRLoginViewController::didPushToHome);
        login->phoneTextField()->setText(pupil.phone);
        login->passwordTextField()->setText(pupil.password);
        now += 10;
        login->loginButton()->click();
        QVERIFY(pushed.wait(kWaitMs));
        // The window took the home's size, although the pupil may not resize it, as much of it as
        // fits on the visible area with the frame around it.
        const QSize visible = platform::Screen::availableSize();
        const QSize home = ZDRAppUtils::fetchAppSize().toSize().boundedTo(
            visible - QSize(loginExtents[0] + loginExtents[1], loginExtents[2] + loginExtents[3]));
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), home, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowHandle()->geometry().size(), home, kWaitMs);
        verifyFixedFrame(window);
        // Framed as the login was: no resize handle along the bottom (a window manager that saw
        // the window as resizable while it grew keeps the handle it drew then).
        QCOMPARE(zdrtest::frameOf(window->windowHandle()).extents, loginExtents);
        QVERIFY(window->frameGeometry().width() <= visible.width());
        QVERIFY(window->frameGeometry().height() <= visible.height());
    }

    void theLessonWindowOffersNoMaximise()
    {
        ZDRTutorWindow lesson;
        lesson.setFrameToVisibleFrame(platform::Screen::visibleFrame());
        lesson.makeKeyAndOrderFront();
        verifyFixedFrame(&lesson);
        // It still fills the visible frame, frame included.
        QTRY_COMPARE_WITH_TIMEOUT(lesson.frameGeometry().size(), platform::Screen::visibleFrame().size(), kWaitMs);
    }
};

int main(int argc, char *argv[])
{
    zdrtest::PrivateDesktop desktop;
    desktop.start(QSize(1440, 900), zdrtest::PrivateDesktop::WindowManager::Openbox);
    g_desktop = &desktop;
    ZDRWebEngine::switchSandboxOffForRoot();
    ZDRWebEngine::startPagesWithoutZygoteWhenUnsandboxed();
    registerClientScheme();
    ZDRWebEngine::deferSharedGraphicsContext();
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestWindowFrame test;
        rc = QTest::qExec(&test, argc, argv);
    }
    desktop.stop();
    return rc;
}

#include "tst_windowframe.moc"
