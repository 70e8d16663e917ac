// How busy an idle lesson keeps the process. Run by hand (-DZDR_BENCH=ON); never a timed test.
//
// The development service runs as a child process with a lesson script in which the teacher
// begins the lesson, writes one line and one stroke, and then does nothing for an hour: after
// that only heartbeats cross the sockets. This program opens the lesson window against it as the
// page host does (the real HTTP client, reachability monitor, whiteboard socket manager and the
// platform's local audio/video engine), waits until the lesson has connected, replayed its
// history and begun, lets it settle, and then measures a quiet stretch:
//
// - the processor time of the whole process (every thread) as a share of one core, and per thread;
// - how often the main loop woke up, and which timers fired how often;
// - the context switches of all threads.
//
// With --home the home's web page (the service's course list, in the application's web view and
// profile) stays open behind the lesson, as it does in the application; the processor time of
// the web engine's own processes is then printed apart from the process's.
//
//     bench_idle [--home] [seconds] [settle-seconds]     (defaults 20 and 5; offscreen unless
//                                                         QT_QPA_PLATFORM is set)

#include "DevService.h"
#include "classroom/ZDRTutorViewController.h"
#include "base/ZDRClientScheme.h"
#include "shell/ZDRCommonWebViewController.h"
#include "base/ZDRWebEngine.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QWebEngineView>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Begins at once, draws a little, then stays quiet far beyond any measurement.
constexpr char kQuietLesson[] = R"([
    {"at": 0.5, "event": "class_begin"},
    {"at": 1, "event": "text", "text": "例题：3 + 5 = ?", "x": 200, "y": 480, "fontsize": 48},
    {"at": 1.5, "event": "stroke", "points": [[200, 560], [700, 560]], "color": "#E53935", "width": 6},
    {"at": 3600, "event": "class_over"}
])";

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long contextSwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Nanoseconds on a core per thread, by thread id, with the thread's name.
struct ThreadTime
{
    QString name;
    qint64 ns = 0;
};
QHash<QString, ThreadTime> threadTimes()
{
    QHash<QString, ThreadTime> out;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + u"/comm"_s));
        QFile sched(tasks.filePath(tid + u"/schedstat"_s));
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
            continue;
        out.insert(tid, {QString::fromUtf8(comm.readAll().trimmed()), sched.readAll().split(' ').value(0).toLongLong()});
    }
    return out;
}

// Processor time of every process descended from this one (the web engine's), in seconds.
double descendantsCpuSeconds()
{
    QHash<qint64, qint64> parentOf;
    QHash<qint64, double> cpuOf;
    const QDir proc(u"/proc"_s);
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat(proc.filePath(entry + u"/stat"_s));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 13)
            continue;
        parentOf.insert(pid, f.at(1).toLongLong());
        cpuOf.insert(pid, double(f.at(11).toLongLong() + f.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK)));
    }
    const qint64 self = getpid();
    double sum = 0;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        for (qint64 p = it.value(), hops = 0; p > 1 && hops < 64; p = parentOf.value(p), ++hops) {
            if (p == self) {
                sum += cpuOf.value(it.key());
                break;
            }
        }
    }
    return sum;
}

// Counts the timer events the main thread delivers, by the object that receives them.
class TimerCounter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_on && event->type() == QEvent::Timer) {
            QString key = QString::fromLatin1(watched->metaObject()->className());
            if (auto *timer = qobject_cast<QTimer *>(watched)) {
                key += u" %1 ms"_s.arg(timer->interval());
                if (QObject *owner = timer->parent())
                    key += u" in "_s + QString::fromLatin1(owner->metaObject()->className());
            } else {
                key += u" (timer id %1)"_s.arg(static_cast<QTimerEvent *>(event)->timerId());
            }
            ++m_counts[key];
        }
        return false;
    }
    void start()
    {
        m_counts.clear();
        m_on = true;
    }
    void stop() { m_on = false; }
    const QHash<QString, int> &counts() const { return m_counts; }

private:
    QHash<QString, int> m_counts;
    bool m_on = false;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> numbers;
    bool withHome = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--home") == 0)
            withHome = true;
        else
            numbers.push_back(atoi(argv[i]));
    }
    const int seconds = numbers.size() > 0 ? std::max(1, numbers[0]) : 20;
    const int settleSeconds = numbers.size() > 1 ? std::max(0, numbers[1]) : 5;

    // A private home, so that the lesson's log and settings stay out of the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(xdg));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(xdg, dir.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The web engine's launch set-up, as the application makes it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ZDRClientScheme::registerClientScheme();
    ZDRWebEngine::switchSandboxOffForRoot();
    QApplication app(argc, argv);

    QFile script(home.filePath(u"quiet-lesson.json"_s));
    if (!script.open(QIODevice::WriteOnly) || script.write(kQuietLesson) < 0)
        return 1;
    script.close();
    QProcess service;
    const QString url = benchutil::startDevService(service, {u"--lesson-script"_s, script.fileName()});
    if (url.isEmpty())
        return 1;
    qputenv("ZDR_SERVICE_URL", url.toUtf8());
    // The pupil whom a login would have set, and the HTTP client that the launch builds: its
    // reachability monitor has reported a network before any lesson opens.
    ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(42); });
    if (!QTest::qWaitFor([] { return ZDRNetworkingManager::ZDRNetManagerInstance()->canConnect(); }, 10000)) {
        std::fprintf(stderr, "the reachability monitor reports no network\n");
        return 1;
    }

    std::unique_ptr<ZDRCommonWebViewController> homePage;
    if (withHome) {
        homePage = std::make_unique<ZDRCommonWebViewController>(
            QVariantMap{{u"target_url"_s, url + u"/home/pages/courses"_s}});
        homePage->resize(1200, 800);
        bool loaded = false;
        QObject::connect(homePage->webView(), &QWebEngineView::loadFinished, homePage.get(),
                         [&loaded](bool ok) { loaded = ok; });
        homePage->show();
        if (!QTest::qWaitFor([&loaded] { return loaded; }, 30000)) {
            std::fprintf(stderr, "the home page did not load\n");
            return 1;
        }
    }

    std::unique_ptr<QWidget> window(ZDRTutorViewController::openLessonWindow(u"9001"_s));
    auto *lesson = window ? window->findChild<ZDRTutorViewController *>() : nullptr;
    if (!lesson || !QTest::qWaitFor([&] { return lesson->isCacheCompleted() && lesson->isTeacherInClass(); }, 30000)) {
        std::fprintf(stderr, "the lesson did not start\n");
        return 1;
    }
    // The quiet stretch runs in the ordinary event loop: a waiting helper that polls would itself
    // wake the process.
    const auto runLoopFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runLoopFor(settleSeconds * 1000);

    TimerCounter timers;
    app.installEventFilter(&timers);
    int wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &timers,
                     [&wakeUps] { ++wakeUps; });
    const QHash<QString, ThreadTime> threadsBefore = threadTimes();
    const long switchesBefore = contextSwitches();
    const double cpuBefore = processCpuSeconds();
    const double childrenBefore = descendantsCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    timers.start();
    runLoopFor(seconds * 1000);
    timers.stop();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;
    const long switches = contextSwitches() - switchesBefore;
    const double childrenCpu = descendantsCpuSeconds() - childrenBefore;
    const QHash<QString, ThreadTime> threadsAfter = threadTimes();
    const int loopWakeUps = wakeUps;

    std::printf("Idle lesson (heartbeats only)%s: %.1f s measured after %d s to settle\n\n",
                withHome ? ", the home's page behind it" : "", elapsed, settleSeconds);
    std::printf("processor time of the process       %.1f ms, %.2f %% of one core\n", cpu * 1e3,
                100.0 * cpu / elapsed);
    if (withHome)
        std::printf("web engine processes                %.0f ms, %.2f %% of one core\n", childrenCpu * 1e3,
                    100.0 * childrenCpu / elapsed);
    std::printf("main loop wake-ups                  %d (%.1f a second)\n", loopWakeUps, loopWakeUps / elapsed);
    std::printf("context switches, all threads       %ld (%.1f a second)\n", switches, double(switches) / elapsed);

    std::printf("\nthreads by processor time (%% of one core)\n");
    std::vector<std::pair<double, QString>> threads;
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        const qint64 ns = it->ns - threadsBefore.value(it.key()).ns;
        threads.emplace_back(100.0 * double(ns) / 1e9 / elapsed, it->name + u" ("_s + it.key() + u")"_s);
    }
    std::sort(threads.rbegin(), threads.rend());
    for (const auto &[share, name] : threads)
        std::printf("  %7.3f  %s\n", share, qPrintable(name));

    std::printf("\ntimers that fired on the main thread (a second)\n");
    std::vector<std::pair<int, QString>> fired;
    for (auto it = timers.counts().cbegin(); it != timers.counts().cend(); ++it)
        fired.emplace_back(it.value(), it.key());
    std::sort(fired.rbegin(), fired.rend());
    for (const auto &[count, name] : fired)
        std::printf("  %6.2f  %s\n", count / elapsed, qPrintable(name));

    window.reset();
    homePage.reset();
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
