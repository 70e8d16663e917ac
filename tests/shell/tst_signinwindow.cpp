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
#include "base/ZDRClientScheme.h"
#include "shell/ZDRHomeViewController.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "shell/ZDRUpdateViewController.h"
#include "base/ZDRWebEngine.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"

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
#include <mutex>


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

// Draws nothing over its area and claims it, as a web view does before its page's first frame.
class NotDrawnYet : public QWidget
{
public:
    explicit NotDrawnYet(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

class TestSignInWindow : public QObject
{
    Q_OBJECT
    devservice::DevService service;
    const devservice::DemoPupil pupil = devservice::demoPupil();
    std::unique_ptr<QTemporaryDir> dir;
    double now = 1.0e9;

    // Watches the main window while the content changes: its native window's id and, on an X
    // server, the darkest frame that the screen showed of it, sampled apart from the GUI thread
    // (whose timer would see no frame while the application is busy changing its content). The
    // first dark frames are kept, so that a failure can be looked at.
    struct DarkFrame
    {
        qint64 atMs = 0;
        QRect shown; // in the window's coordinates
        QImage frame;
    };
    struct Watch
    {
        QTimer timer;
        QElapsedTimer clock;
        QList<WId> ids;
        QList<qint64> clicksMs;
        std::mutex mutex; // guards what the sampler writes
        int samples = 0;
        double darkest = 0;
        QList<DarkFrame> dark;
        std::unique_ptr<zdrtest::ShownSampler> sampler; // last: stops before the rest goes
    };
    Watch *m_watch = nullptr;
    void startWatching(Watch &watch, QWidget *window)
    {
        watch.timer.setInterval(15);
        watch.clock.start();
        connect(&watch.timer, &QTimer::timeout, window, [&watch, window] { watch.ids << window->winId(); });
        watch.timer.start();
        if (!g_onX)
            return;
        watch.sampler = std::make_unique<zdrtest::ShownSampler>(
            window->windowHandle(), std::chrono::milliseconds(5), [&watch](const zdrtest::ShownPart &part) {
                const double share = blackShare(part.image);
                std::lock_guard lock(watch.mutex);
                ++watch.samples;
                watch.darkest = qMax(watch.darkest, share);
                if (share >= kBlackBound && watch.dark.size() < kDarkFramesKept)
                    watch.dark << DarkFrame{watch.clock.elapsed(), part.rect, part.image};
            });
    }
    void stopWatching(Watch &watch)
    {
        watch.timer.stop();
        if (watch.sampler)
            watch.sampler->stop();
    }

    // Where the dark frames went: a folder in the temporary folder (kept), or an empty text.
    static QString saveDarkFrames(const QList<DarkFrame> &dark)
    {
        const QString path = QDir::temp().filePath(u"tst_signinwindow-%1"_s.arg(QCoreApplication::applicationPid()));
        if (dark.isEmpty() || !QDir().mkpath(path))
            return {};
        for (qsizetype i = 0; i < dark.size(); ++i) {
            const DarkFrame &d = dark.at(i);
            d.frame.save(u"%1/%2-%3ms-shown%4x%5+%6+%7.png"_s.arg(path)
                             .arg(i)
                             .arg(d.atMs)
                             .arg(d.shown.width())
                             .arg(d.shown.height())
                             .arg(d.shown.x())
                             .arg(d.shown.y()));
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
        stopWatching(watch);

        QVERIFY(!watch.ids.isEmpty());
        for (WId seen : std::as_const(watch.ids))
            QCOMPARE(seen, id);
        QCOMPARE(window->winId(), id);
        if (g_onX)
            QVERIFY(watch.samples > 0);
        if (watch.darkest >= kBlackBound) {
            const QString saved = saveDarkFrames(watch.dark);
            QStringList clicks;
            for (qint64 at : std::as_const(watch.clicksMs))
                clicks << QString::number(at);
            QFAIL(qPrintable(u"a frame was %1% black (sign-ins at %2 ms; frames in %3)"_s.arg(watch.darkest * 100)
                                 .arg(clicks.join(u", "_s), saved)));
        }
    }

    // The new content's first paint leaves what a web view without a frame yet covers as the
    // window's backing store holds it, and Qt puts that on the screen: the window's white, not
    // the store's new memory (black), wherever the window has grown.
    void aGrownWindowIsWhiteWhereItsContentHasNotDrawn()
    {
        if (!g_onX)
            QSKIP("needs an X server: the pixels are the screen's");
        ZDRMainWindowController main;
        QWidget *window = main.window();
        window->setFixedSize(400, 300);
        main.centerWindow();
        main.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const QSize size(800, 600);
        auto *content = new QWidget;
        // A green column, painted in the same pass as the rest, says that the pass has been shown.
        auto *column = new QWidget(content);
        column->setGeometry(0, 0, 100, size.height());
        column->setAutoFillBackground(true);
        QPalette green = column->palette();
        green.setColor(QPalette::Window, Qt::green);
        column->setPalette(green);
        (new NotDrawnYet(content))->setGeometry(100, 0, size.width() - 100, size.height());
        main.replaceContent(content, size);

        zdrtest::ShownPart shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = zdrtest::grabShownPart(window->windowHandle())).rect.size() == size
                                     && shown.image.pixelColor(50, size.height() - 10) == QColor(Qt::green),
                                 kWaitMs);
        QCOMPARE(blackShare(shown.image.copy(100, 0, size.width() - 100, size.height())), 0.0);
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
