// The application on a Wayland desktop (Debian's default session): Qt's Wayland platform plugin
// runs it natively, at the screen's scale, with windows sized to the screen.
//
// Runs on a compositor of its own (weston's headless back end, its output at scale 2); without
// weston or Qt's Wayland plugin on the machine it skips.

#include "shell/ZDRLoginViewController.h"
#include "base/util/ZDRAppUtils.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

constexpr int kOutputScale = 2;
constexpr int kWaitMs = 20000;

// weston with its headless back end on a socket of its own in XDG_RUNTIME_DIR (which the test
// helper makes private to the test).
class Compositor
{
public:
    ~Compositor()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    bool start()
    {
        const QString weston = QStandardPaths::findExecutable(u"weston"_s);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Without the plugin the application object would end the process.
        const bool plugin = QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                                          + u"/platforms/libqwayland-generic.so"_s);
        if (weston.isEmpty() || runtime.isEmpty() || !plugin || !m_dir.isValid())
            return false;
        const QString config = m_dir.filePath(u"weston.ini"_s);
        QFile ini(config);
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write("[core]\nidle-time=0\n[output]\nname=headless\nscale=" + QByteArray::number(kOutputScale) + "\n");
        ini.close();
        const QByteArray socket = "zdr-wayland-" + QByteArray::number(::getpid());
        QList<QByteArray> args{QFile::encodeName(weston), "--backend=headless-backend.so", "--use-pixman",
                               "--socket=" + socket, "--width=2880", "--height=1800",
                               "--config=" + QFile::encodeName(config),
                               "--log=" + QFile::encodeName(m_dir.filePath(u"weston.log"_s))};
        std::vector<char *> argv;
        for (QByteArray &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return false;
        }
        const QString path = QFile::decodeName(runtime) + u'/' + QString::fromLatin1(socket);
        for (int i = 0; i < 300 && !QFile::exists(path); ++i)
            QThread::msleep(20);
        if (!QFile::exists(path))
            return false;
        qputenv("WAYLAND_DISPLAY", socket);
        qputenv("QT_QPA_PLATFORM", "wayland");
        qunsetenv("DISPLAY");
        return true;
    }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = 0;
};

bool g_compositor = false;

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!g_compositor || QGuiApplication::platformName() != "wayland"_L1)
            QSKIP("no weston or no Qt Wayland plugin on this machine");
        platform::SecretStore::setInstanceForTesting(platform::SecretStore::createInMemory());
    }

    // The screen's scale reaches the application, and the screen's size its window sizes.
    void runsNativelyAtTheScreensScale()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(screen->devicePixelRatio(), qreal(kOutputScale));
        QCOMPARE(platform::Screen::backingScaleFactor(), qreal(kOutputScale));
        const QSize available = platform::Screen::availableSize();
        QVERIFY2(available.width() >= 1000 && available.height() >= 600,
                 qPrintable(u"%1x%2"_s.arg(available.width()).arg(available.height())));
        const QSizeF app = ZDRAppUtils::fetchAppSize();
        QVERIFY(app.width() <= available.width() && app.height() <= available.height());
    }

    // The login window shows, and its pictures are drawn at the screen's ratio.
    void theLoginWindowShowsSharp()
    {
        ZDRLoginViewController screen;
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen, kWaitMs));
        QCOMPARE(screen.devicePixelRatioF(), qreal(kOutputScale));
        const QLabel *logo = nullptr;
        for (const QLabel *l : screen.findChildren<QLabel *>())
            if (!l->pixmap().isNull())
                logo = l;
        QVERIFY(logo);
        QCOMPARE(logo->pixmap().devicePixelRatio(), qreal(kOutputScale));
        const QImage shown = screen.grab().toImage();
        QCOMPARE(shown.size(), screen.size() * kOutputScale);
    }
};

int main(int argc, char **argv)
{
    Compositor compositor;
    g_compositor = compositor.start();
    QApplication app(argc, argv);
    TestWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
