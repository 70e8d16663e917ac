#include "shell/AppDelegate.h"

#include "classroom/ZDRTutorViewController.h"
#include "classroom/ZDRTutorWindow.h"
#include "platform/Defaults.h"
#include "platform/Heap.h"
#include "platform/QuitSignals.h"
#include "platform/SecretStore.h"
#include "platform/SingleInstance.h"
#include "practice/store/ZDRDBManager.h"
#include "shell/ZDRBaseWebViewController.h"
#include "base/ZDRClientScheme.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "base/ZDRWebEngine.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRLogManager.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRect>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
AppDelegate *g_shared = nullptr;

// The font database is filled when a text is first measured: fontconfig lists every font of the
// machine and reads its properties, milliseconds that the login form's first text would wait for.
// The font database may be used from any thread, so a pool thread fills it while the application
// object finishes its set-up (the web engine's shared GL context among it) and the form is
// built; the form's first text then finds it filled, or waits only for the rest.
void fillFontDatabaseAhead()
{
    QThreadPool::globalInstance()->start([] { QFontDatabase::families(); });
}
} // namespace

int AppDelegate::run(int argc, char *argv[])
{
    // Before any thread exists: large pixel buffers go back to the system when freed.
    platform::Heap::setAllocationPolicy();
    // One instance per user: a second start brings the running one to the front and ends before
    // it builds anything of its own.
    platform::SingleInstance instance(u"ZDRTutorMac"_s);
    bool answered = false;
    if (instance.claimOrActivateRunning(&answered) == platform::SingleInstance::Claim::RunningElsewhere) {
        std::fputs(answered ? "ZDRTutorMac is running already; its window was brought to the front.\n"
                            : "ZDRTutorMac is running already but did not answer.\n",
                   stderr);
        return answered ? 0 : 1;
    }
    // The application object is built without the web pages' shared OpenGL context, so that the
    // login window does not wait for it; the pages are drawn in software and never make it
    // (ZDRWebEngine::preparePages()).
    ZDRWebEngine::deferSharedGraphicsContext();
    // Service pages call the application through "client://" links; Chromium must know the scheme
    // before the application object exists.
    registerClientScheme();
    // As root the web engine would end the process at the first page unless its sandbox is off.
    ZDRWebEngine::switchSandboxOffForRoot();
    // A page process that cannot start must not end the application.
    ZDRWebEngine::startPagesWithoutZygoteWhenUnsandboxed();
    ZDRWebEngine::quietExpectedMessages();
    // The web engine reports its graphics set-up at info level (some twenty lines ending in "No
    // suitable graphics backend found") whenever it draws without a GPU, which is how the pages are
    // drawn by choice (ZDRWebEngine::preparePages()): nothing in it is for the pupil.
    QString logRules = u"qt.webenginecontext.info=false"_s;
#ifdef NDEBUG
    // A release build prints no debug lines (what each stored row came to, every board frame, the
    // video engines' own console lines). QT_LOGGING_RULES, which is read after these rules, still
    // turns any of them on.
    logRules += u"\n*.debug=false"_s;
#endif
    QLoggingCategory::setFilterRules(logRules);
    QCoreApplication::setApplicationName(u"ZDRTutorMac"_s);
    // Names the installed desktop entry, so that the desktop shows the window with its icon and name.
    QGuiApplication::setDesktopFileName(u"com.zandoro.ZDRTutorMac"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(ZDR_APP_VERSION));
    // Runs inside the application object's construction, once the platform (and with it the font
    // database's back end) exists.
    qAddPreRoutine(fillFontDatabaseAhead);
    QApplication app(argc, argv);
    ZDRLoginViewController::renderImagesAhead();
    // When the desktop session ends or the process is told to stop, the loop is left the normal
    // way, so that the quit work runs (the open practice is saved, queued log lines are written).
    platform::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &platform::QuitSignals::quitRequested, &app, [](int signalNumber) {
        writeLogToDisk(u"quit on signal %1"_s.arg(signalNumber));
        QCoreApplication::exit(0);
    });
    // Window titles fall back on the display name from the first window on; Qt's translated texts
    // (message boxes, file choosers, text field menus) only appear on demand and are installed
    // after the first frame (applicationDidFinishLaunching).
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kDisplayName));

    int rc = 0;
    {
        AppDelegate delegate;
        QObject::connect(&instance, &platform::SingleInstance::activationRequested, &delegate,
                         &AppDelegate::bringToFront);
        instance.listen();
        delegate.applicationDidFinishLaunching();
        // The web engine, then the home that takes its first web view, then the connections the
        // login button's requests go out on, ready themselves while the pupil signs in, once the
        // login window is seen and the rest of the first frame's work is done; one turn of the
        // loop each, so that typing goes on in between. A login that has already left for the
        // home (a remembered one) needs none of them.
        delegate.afterFirstFrame(delegate.m_loginViewController, [login = delegate.m_loginViewController] {
            QTimer::singleShot(0, login.data(), [login] {
                if (login->isLeaving())
                    return;
                ZDRBaseWebViewController::prepareWebViewAhead();
                QTimer::singleShot(0, login.data(), [login] {
                    login->prepareHome();
                    QTimer::singleShot(0, login.data(), [login] { login->connectAhead(); });
                });
            });
        });
        rc = app.exec();
        delegate.applicationWillTerminate();
    }
    // The practice store's queued writes (the open practice saved at quit among them), the
    // defaults written in the background (a sign-in's or a logout's) and the lines still queued
    // for the log file are on disk before the process ends: a write still running while the
    // process tears down Qt's globals would race with their destruction.
    ZDRDBManager::defaultManager()->waitForQueue();
    platform::Defaults::waitForBackgroundFlushes();
    // The keychain's queue too (a logout's removal among its jobs), but only for a while: a job
    // may wait for a keyring's password prompt that nobody will answer now. The logout itself is
    // already in the defaults.
    platform::SecretStore::finishInstanceQueue(platform::SecretStore::kQuitTimeout);
    ZDRLogManager::shareZDRLogManager().waitForWrites();
    return rc;
}

AppDelegate *AppDelegate::shared()
{
    return g_shared;
}

bool AppDelegate::setUpPresentation()
{
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kDisplayName));
    // The interface is Chinese whatever the machine's language: Qt's own texts (file choosers,
    // message boxes, the context menus of text fields) follow it. The files come with Debian's
    // qt6-translations-l10n.
    static QPointer<QTranslator> installed;
    if (installed)
        return true;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), u"qtbase"_s, u"_"_s,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

AppDelegate::AppDelegate()
{
    g_shared = this;
    ZDRLessonHost::setCurrent(this);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

AppDelegate::~AppDelegate()
{
    if (g_shared == this)
        g_shared = nullptr;
}

void AppDelegate::lessonWindowDidClose()
{
    if (!m_mainWindowC)
        return;
    m_mainWindowC->centerWindow();
    m_mainWindowC->makeKeyAndOrderFront();
}

ZDRLoginViewController *AppDelegate::loginViewController() const
{
    return m_loginViewController;
}

void AppDelegate::applicationDidFinishLaunching()
{
    platform::Defaults::standard().registerDefault(u"NSApplicationCrashOnExceptions"_s, true);
    initlizedConfigContent();
    ZDRBaseWebViewController::setTutorViewControllerFactory(&ZDRTutorViewController::tutorViewControllerForCourse);
    initMainWindow();
    // Nothing on the login screen needs the HTTP client, the old logs or Qt's translations before
    // it is seen: they wait for its first frame (a login started before then builds the client on
    // first use).
    afterFirstFrame(m_loginViewController, [this] {
        setUpPresentation();
        ZDRLogManager::shareZDRLogManager().clearOldLog();
        setUpLoginManager();
    });
}

void AppDelegate::afterFirstFrame(QWidget *widget, std::function<void()> work)
{
    // Watches the widget's paints; the work runs once the first paint has returned, that is once
    // its frame is on its way to the screen.
    class FirstPaint : public QObject
    {
    public:
        FirstPaint(QObject *parent, std::function<void()> work) : QObject(parent), m_work(std::move(work)) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                watched->removeEventFilter(this);
                QTimer::singleShot(0, parent(), std::move(m_work));
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> m_work;
    };
    if (!widget) {
        QTimer::singleShot(0, this, std::move(work));
        return;
    }
    widget->installEventFilter(new FirstPaint(this, std::move(work)));
}

void AppDelegate::applicationWillTerminate()
{
}

void AppDelegate::bringToFront()
{
    writeLogToDisk(u"another start asked for the window"_s);
    if (!m_mainWindowC || !m_mainWindowC->window())
        return;
    // show() and raise() leave a minimised window minimised.
    QWidget *main = m_mainWindowC->window();
    if (main->isMinimized())
        main->setWindowState((main->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_mainWindowC->makeKeyAndOrderFront();
    // A lesson runs in a window of its own over the main window: that is where the pupil was.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *lesson = qobject_cast<ZDRTutorWindow *>(w); lesson && lesson->isVisible())
            lesson->makeKeyAndOrderFront();
}

void AppDelegate::initlizedConfigContent()
{
    auto &defaults = platform::Defaults::standard();
    if (!defaults.boolValue(u"First_In_App"_s)) {
        installIdInterface();
        defaults.setBool(u"First_In_App"_s, true);
        defaults.flush();
    }
}

void AppDelegate::installIdInterface()
{
    ZDRAppUtils::ZDRUtilsInstance()->installId();
}

void AppDelegate::setUpLoginManager()
{
    // Builds the HTTP API client (reachability and one connection manager per host role) before any
    // window exists, so that an automatic login finds it ready.
    ZDRLoginManager::shareZDRLoginManager()->setUpForDidFinishLaunching();
}

void AppDelegate::initMainWindow()
{
    m_mainWindowC = std::make_unique<ZDRMainWindowController>();
    // The window takes the login view's fixed size before it is first shown: window managers
    // read a window's size limits when they map it, and then offer neither resizing nor
    // maximising, as after a logout.
    QWidget *window = m_mainWindowC->window();
    window->setMinimumSize(kLoginWidth, kLoginHeight);
    window->setMaximumSize(kLoginWidth, kLoginHeight);
    m_mainWindowC->centerWindow();
    m_mainWindowC->showWindow();

    auto *login = new ZDRLoginViewController;
    m_loginViewController = login;
    login->setParent(m_mainWindowC->contentView());
    login->setGeometry(0, 0, kLoginWidth, kLoginHeight);
    login->setFixedSize(kLoginWidth, kLoginHeight);
    login->show();

    m_mainWindowC->setWindowFrame(QRect(0, 0, kLoginWidth, kLoginHeight));
    m_mainWindowC->centerWindow();
}
