// Signing in, out and in again through the real main window on an X server: the window keeps its
// native window (a re-created one shows as a black or torn window), no frame of it is black on
// the way, and after the logout a field of the form has the keyboard.
//
// The test starts a private desktop of its own (Xvfb, with openbox framing the windows where it is
// installed) when the machine has Xvfb; only there can a re-creation of the native window for
// OpenGL composition happen, and only there are the window's pixels what the pupil sees. Without
// Xvfb it runs offscreen, where the window's id is still checked.

#include "PrivateDesktop.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "devservice/LoginEndpoints.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Reachability.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRClientScheme.h"
#include "shell/ZDRHomeViewController.h"
#include "shell/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "shell/ZDRUpdateViewController.h"
#include "shell/ZDRWebEngine.h"
#include "shell/net/ZDRNetworkingManager.h"
#include "shell/net/ZDRServiceConfig.h"
#include "shell/util/ZDRAppUtils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <memory>


using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
constexpr double kBlackBound = 0.02;
constexpr int kDarkFramesKept = 8;
bool g_onX = false;

// Share of pixels that are (nearly) black: the colour of a native window that has nothing drawn.
double blackShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 black = 0;
    qint64 counted = 0;
    for (int y = 0; y < rgb.height(); y += 4) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 4) {
            ++counted;
            if (qRed(line[x]) < 24 && qGreen(line[x]) < 24 && qBlue(line[x]) < 24)
                ++black;
        }
    }
    return counted ? double(black) / double(counted) : 0;
}

} // namespace

class TestSignInWindow : public QObject
{
    Q_OBJECT
    devservice::DevService service;
    const devservice::DemoPupil pupil = devservice::demoPupil();
    std::unique_ptr<QTemporaryDir> dir;
    double now = 1.0e9;

    // Watches the main window while the content changes: its native window's id and, on an X
    // server, the darkest frame that it showed (of the part of it inside the window manager's
    // frame: a window grown before its frame has the desktop beside it, not pixels of its own;
    // measured and read as one state of the screen, as the window manager moves and resizes it).
    // The first dark frames are kept, each with the whole screen grabbed right after it, so that
    // a failure can be looked at.
    struct DarkFrame
    {
        qint64 atMs = 0;
        QRect shown; // in the window's coordinates
        QRect window; // on the screen, as Qt last knew it
        QImage frame;
        QImage screen;
    };
    struct Watch
    {
        QTimer timer;
        QElapsedTimer clock;
        QList<WId> ids;
        double darkest = 0;
        QList<DarkFrame> dark;
        QList<qint64> clicksMs;
    };
    Watch *m_watch = nullptr;
    void startWatching(Watch &watch, QWidget *window)
    {
        watch.timer.setInterval(15);
        watch.clock.start();
        connect(&watch.timer, &QTimer::timeout, window, [&watch, window] {
            watch.ids << window->winId();
            if (g_onX && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()) {
                const zdrtest::ShownPart shown = zdrtest::grabShownPart(window->windowHandle());
                if (shown.image.isNull())
                    return;
                const double share = blackShare(shown.image);
                watch.darkest = qMax(watch.darkest, share);
                if (share >= kBlackBound && watch.dark.size() < kDarkFramesKept)
                    watch.dark << DarkFrame{watch.clock.elapsed(), shown.rect, window->geometry(), shown.image,
                                            window->screen()->grabWindow(0).toImage()};
            }
        });
        watch.timer.start();
    }

    // Where the dark frames went: a folder in the temporary folder (kept), or an empty text.
    static QString saveDarkFrames(const QList<DarkFrame> &dark)
    {
        const QString path = QDir::temp().filePath(u"tst_signinwindow-%1"_s.arg(QCoreApplication::applicationPid()));
        if (dark.isEmpty() || !QDir().mkpath(path))
            return {};
        for (qsizetype i = 0; i < dark.size(); ++i) {
            const DarkFrame &d = dark.at(i);
            const auto text = [](QRect r) {
                return u"%1x%2+%3+%4"_s.arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
            };
            // The window's rectangle as Qt last knew it (on the screen) and the part read of it.
            const QString name
                = u"%1/%2-%3ms-window%4-shown%5"_s.arg(path).arg(i).arg(d.atMs).arg(text(d.window), text(d.shown));
            d.frame.save(name + u"-frame.png"_s);
            d.screen.save(name + u"-screen.png"_s);
        }
        return path;
    }

    ZDRHomeViewController *signIn(AppDelegate &app, ZDRLoginViewController *screen)
    {
        QSignalSpy pushed(screen, &ZDRLoginViewController::didPushToHome);
        screen->phoneTextField()->setText(pupil.phone);
        screen->passwordTextField()->setText(pupil.password);
        now += 10; // shown for long enough: the home opens as soon as the login has succeeded
        if (m_watch)
            m_watch->clicksMs << m_watch->clock.elapsed();
        screen->loginButton()->click();
        if (!pushed.wait(kWaitMs))
            return nullptr;
        auto *home = qobject_cast<ZDRHomeViewController *>(app.mainWindowC()->contentViewController());
        if (!home)
            return nullptr;
        // Until its first page has loaded, which is when a web view drawn through OpenGL would
        // have turned the window's composition over.
        QSignalSpy loaded(home, &ZDRBaseWebViewController::pageLoadFinished);
        if (!loaded.wait(kWaitMs))
            return nullptr;
        QTest::qWait(200);
        return home;
    }

private slots:
    void initTestCase()
    {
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
    }

    void signInOutAndInKeepTheNativeWindow()
    {
        AppDelegate app;
        app.applicationDidFinishLaunching();
        QWidget *window = app.mainWindowC()->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const WId id = window->winId();
        Watch watch;
        startWatching(watch, window);
        m_watch = &watch;
        const auto unwatch = qScopeGuard([this] { m_watch = nullptr; });

        QPointer<ZDRHomeViewController> home = signIn(app, app.loginViewController());
        QVERIFY(home);
        QVERIFY(ZDRWebEngine::pagesDrawnInSoftware());

        QSignalSpy reset(home.data(), &ZDRHomeViewController::didResetLoginStatus);
        home->loginoutAction();
        QVERIFY(reset.wait(kWaitMs));
        auto *login = qobject_cast<ZDRLoginViewController *>(app.mainWindowC()->contentViewController());
        QVERIFY(login);
        // The pupil can type at once: the phone number when none is remembered, else the password.
        QTRY_VERIFY(login->phoneTextField()->hasFocus() || login->passwordTextField()->hasFocus());
        QCOMPARE(QApplication::focusWidget(),
                 login->phoneTextField()->text().isEmpty() ? login->phoneTextField() : login->passwordTextField());

        QVERIFY(signIn(app, login));
        watch.timer.stop();

        QVERIFY(!watch.ids.isEmpty());
        for (WId seen : std::as_const(watch.ids))
            QCOMPARE(seen, id);
        QCOMPARE(window->winId(), id);
        if (watch.darkest >= kBlackBound) {
            const QString saved = saveDarkFrames(watch.dark);
            QStringList clicks;
            for (qint64 at : std::as_const(watch.clicksMs))
                clicks << QString::number(at);
            QFAIL(qPrintable(u"a frame was %1% black (sign-ins at %2 ms; frames in %3)"_s.arg(watch.darkest * 100)
                                 .arg(clicks.join(u", "_s), saved)));
        }
    }
};

int main(int argc, char *argv[])
{
    zdrtest::PrivateDesktop desktop;
    g_onX = desktop.start(QSize(1440, 900), zdrtest::PrivateDesktop::WindowManager::Openbox);
    // What the application does before its web engine starts.
    ZDRWebEngine::switchSandboxOffForRoot();
    ZDRWebEngine::startPagesWithoutZygoteWhenUnsandboxed();
    registerClientScheme();
    ZDRWebEngine::deferSharedGraphicsContext();
    int rc = 0;
    {
        QApplication app(argc, argv);
        if (!g_onX)
            qInfo("no Xvfb: the window is watched offscreen, its pixels are not");
        else if (!desktop.hasWindowManager())
            qInfo("no openbox: the window is watched on a bare X server");
        platform::Screen::setAvailableSizeForTesting(QSize(1440, 877));
        TestSignInWindow test;
        rc = QTest::qExec(&test, argc, argv);
    }
    desktop.stop();
    return rc;
}

#include "tst_signinwindow.moc"
