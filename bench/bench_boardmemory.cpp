// What the lesson keeps in memory through drops of the whiteboard connection and page turns. Run
// by hand (-DZDR_BENCH=ON); never a timed test.
//
// The development service runs as a child process with a lesson script in which the teacher draws
// five strokes a second for the whole lesson. This program opens the lesson window against it as
// the page host does and samples the process's resident memory (and glibc's view of its heap) once
// in every stretch between two events, just before the next one:
//
// - "no drop": one canvas, no drops; the yardstick;
// - "drops":   the server drops the pupil's connection every stretch, and the lesson reconnects
//              and replays its history;
// - "turns":   the teacher draws on a new canvas every stretch (a page turn).
//
// Each run is a fresh process (this program started again with --mode), so that what one leaves
// in the heap does not count in the next. The board is full once the kept layers are (after
// ZDRWBView::kKeptLayers + 1 events); the growth per event is taken from then on.
//
//     bench_boardmemory [events] [seconds-per-event]         (defaults 20 and 6; offscreen)
//     bench_boardmemory --mode video [minutes]                (a lesson with audio and video and a
//                                                              drop every minute, sampled every
//                                                              minute; run it in scripts/av-netns)

#include "DevService.h"
#include "classroom/ZDRTutorViewController.h"
#include "classroom/whiteboard/ZDRWBView.h"
#include "platform/Heap.h"
#include "platform/Screen.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/util/ZDRAppUtils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Sample
{
    double rssMb = 0;
    double arenaMb = 0;  // glibc's arenas: what their heaps hold from the system
    double mappedMb = 0; // blocks in mappings of their own
    double usedMb = 0;   // blocks in use in the arenas
};

Sample sample()
{
    Sample s;
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    const struct mallinfo2 m = mallinfo2();
    s.arenaMb = double(m.arena) / (1 << 20);
    s.mappedMb = double(m.hblkhd) / (1 << 20);
    s.usedMb = double(m.uordblks) / (1 << 20);
    return s;
}

// The teacher's script: strokes of 30 points wandering over the 1600 x 900 canvas, `perSecond` of
// them a second from the lesson's second 2 on, each event `every` seconds after the one before.
QByteArray lessonScript(const QString &mode, int events, double every, double perSecond)
{
    QRandomGenerator rng(43);
    QByteArray out = "[{\"at\": 0.5, \"event\": \"class_begin\"}";
    const double start = 2;
    const double end = start + every * (events + 1);
    int canvas = 1;
    double nextEvent = start + every;
    int eventsDone = 0;
    for (double t = start; t < end; t += 1.0 / perSecond) {
        while (eventsDone < events && t >= nextEvent) {
            if (mode == "turns"_L1)
                ++canvas;
            else if (mode != "nodrop"_L1)
                out += ",\n{\"at\": " + QByteArray::number(nextEvent, 'f', 2) + ", \"event\": \"drop\"}";
            ++eventsDone;
            nextEvent += every;
        }
        out += ",\n{\"at\": " + QByteArray::number(t, 'f', 2) + ", \"event\": \"stroke\", \"canvas\": "
               + QByteArray::number(canvas) + ", \"color\": \"#3366CC\", \"width\": 6, \"points\": [";
        int x = int(rng.bounded(1500)) + 50, y = int(rng.bounded(800)) + 50;
        for (int k = 0; k < 30; ++k) {
            out += (k ? ",[" : "[") + QByteArray::number(x) + ',' + QByteArray::number(y) + ']';
            x = std::clamp(x + int(rng.bounded(41)) - 20, 0, 1600);
            y = std::clamp(y + int(rng.bounded(41)) - 20, 0, 900);
        }
        out += "]}";
    }
    out += ",\n{\"at\": " + QByteArray::number(end + 3600, 'f', 2) + ", \"event\": \"class_over\"}]";
    return out;
}

void runLoopFor(qint64 ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One run in this process: prints the samples, then a last line "RESULT start full end per-event
// arenas mapped used" (MB) for the driver.
int runMode(const QString &mode, int events, double every)
{
    const bool video = mode == "video"_L1;
    const double perSecond = video ? 2 : 5; // the script file has a bound; a long lesson draws less
    QTemporaryDir dir;
    QFile script(dir.filePath(u"lesson.json"_s));
    if (!script.open(QIODevice::WriteOnly) || script.write(lessonScript(video ? u"drops"_s : mode, events, every, perSecond)) < 0)
        return 1;
    script.close();
    QProcess service;
    const QString url = benchutil::startDevService(service, {u"--lesson-script"_s, script.fileName()});
    if (url.isEmpty())
        return 1;
    qputenv("ZDR_SERVICE_URL", url.toUtf8());
    ZDRAppUtils::setCurrentUserIdProvider([] { return qint64(42); });
    if (!QTest::qWaitFor([] { return ZDRNetworkingManager::ZDRNetManagerInstance()->canConnect(); }, 10000)) {
        std::fprintf(stderr, "the reachability monitor reports no network\n");
        return 1;
    }
    // A pupil's laptop screen of 1920 x 1080 (offscreen, the screen would be Qt's 800 x 600).
    platform::Screen::setAvailableSizeForTesting(QSize(1920, 1050));
    std::unique_ptr<QWidget> window(ZDRTutorViewController::openLessonWindow(u"9001"_s));
    auto *lesson = window ? window->findChild<ZDRTutorViewController *>() : nullptr;
    QElapsedTimer clock; // the lesson's own time starts at the pupil's first "ready", about now
    clock.start();
    if (!lesson || !QTest::qWaitFor([&] { return lesson->isCacheCompleted() && lesson->isTeacherInClass(); }, 30000)) {
        std::fprintf(stderr, "the lesson did not start\n");
        return 1;
    }
    // Every sample falls a second before the next event, when the last one's replay has long ended.
    const auto sampleAt = [&](double lessonSeconds) {
        runLoopFor(qint64(lessonSeconds * 1000) - clock.elapsed());
        return sample();
    };
    std::vector<Sample> samples;
    std::vector<qsizetype> kept; // the board's kept images at each sample
    const auto keptNow = [&] { return lesson->wbView() ? lesson->wbView()->keptLayerCount() : 0; };
    samples.push_back(sampleAt(2 + every - 1));
    kept.push_back(keptNow());
    if (lesson->wbView())
        std::printf("board of %d x %d, %.1f MB an image\n", lesson->wbView()->width(), lesson->wbView()->height(),
                    lesson->wbView()->width() * lesson->wbView()->height() * 4.0 / (1 << 20));
    std::printf("%-7s %-8s %9s %9s %9s %9s %8s %5s\n", qPrintable(mode), "after", "RSS MB", "arenas", "in use",
                "mapped", "strokes", "kept");
    const auto print = [&](int k, const Sample &s) {
        const qsizetype strokes = lesson->wbView() ? lesson->wbView()->pathArray().size() : 0;
        std::printf("%-7s %-8d %9.1f %9.1f %9.1f %9.1f %8lld %5lld\n", qPrintable(mode), k, s.rssMb, s.arenaMb,
                    s.usedMb, s.mappedMb, qlonglong(strokes), qlonglong(keptNow()));
        std::fflush(stdout);
    };
    print(0, samples.back());
    for (int k = 1; k <= events; ++k) {
        samples.push_back(sampleAt(2 + every * (k + 1) - 1));
        kept.push_back(keptNow());
        print(k, samples.back());
    }
    // Full: the kept images are as many as they come to in this run (a drop fills them more
    // slowly than a page turn: a canvas that comes back takes its image back), or for a run that
    // keeps none, after as many events as would fill them.
    const qsizetype most = *std::max_element(kept.begin(), kept.end());
    int full = std::min<int>(events, int(ZDRWBView::kKeptLayers) + 1);
    if (most > 0)
        full = int(std::find(kept.begin(), kept.end(), most) - kept.begin());
    const Sample &first = samples.front(), &atFull = samples.at(full), &last = samples.back();
    const double perEvent = events > full ? (last.rssMb - atFull.rssMb) / (events - full) : 0;
    if (video) {
        double most = 0;
        for (const Sample &s : samples)
            most = std::max(most, s.rssMb - first.rssMb);
        std::printf("after %d minutes: %.1f MB more than after the first, at most %.1f MB more\n", events + 1,
                    last.rssMb - first.rssMb, most);
    }
    std::printf("RESULT %.1f %.1f %.1f %.2f %.1f %.1f %.1f %d\n", first.rssMb, atFull.rssMb, last.rssMb, perEvent,
                last.arenaMb, last.mappedMb, last.usedMb, full);
    std::fflush(stdout);
    window.reset();
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the application sets it at its start (BENCH_HEAP_DEFAULT=1 leaves glibc's own).
    if (qEnvironmentVariableIntValue("BENCH_HEAP_DEFAULT") != 1)
        platform::Heap::setAllocationPolicy();
    QString mode;
    std::vector<double> numbers;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--mode") == 0 && i + 1 < argc)
            mode = QString::fromLatin1(argv[++i]);
        else
            numbers.push_back(atof(argv[i]));
    }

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

    if (mode == "video"_L1) {
        // The pupil's camera and microphone are the engine's test sources.
        qputenv("ZDR_AV_TEST_SOURCES", "1");
        QApplication app(argc, argv);
        const int minutes = numbers.empty() ? 20 : std::max(2, int(numbers[0]));
        return runMode(mode, minutes - 1, 60);
    }
    const int events = numbers.size() > 0 ? std::max(1, int(numbers[0])) : 20;
    const double every = numbers.size() > 1 ? std::max(3.0, numbers[1]) : 6.0;
    if (!mode.isEmpty()) {
        QApplication app(argc, argv);
        return runMode(mode, events, every);
    }

    // The driver: each run in a process of its own, one after the other.
    QCoreApplication app(argc, argv);
    struct Row
    {
        QString mode;
        QList<QByteArray> result;
    };
    std::vector<Row> rows;
    for (const QString &m : {u"nodrop"_s, u"drops"_s, u"turns"_s}) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(),
                  {u"--mode"_s, m, QString::number(events), QString::number(every)});
        QByteArray out;
        while (run.state() != QProcess::NotRunning || run.bytesAvailable() > 0) {
            run.waitForReadyRead(1000);
            const QByteArray chunk = run.readAll();
            std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stdout);
            std::fflush(stdout);
            out += chunk;
            if (run.state() == QProcess::NotRunning && run.bytesAvailable() == 0)
                break;
        }
        const qsizetype at = out.lastIndexOf("RESULT ");
        if (at < 0) {
            std::fprintf(stderr, "the %s run gave no result\n", qPrintable(m));
            return 1;
        }
        rows.push_back({m, out.mid(at + 7).trimmed().split(' ')});
    }
    std::printf("\n%d events, one every %.0f s; the teacher draws 5 strokes of 30 points a second\n", events, every);
    std::printf("%-8s %9s %11s %9s %9s %14s %9s %9s %9s\n", "run", "start MB", "full after", "full MB", "end MB",
                "MB per event", "arenas", "mapped", "in use");
    for (const Row &r : rows) {
        std::printf("%-8s %9s %11s %9s %9s %14s %9s %9s %9s\n", qPrintable(r.mode), r.result.value(0).constData(),
                    r.result.value(7).constData(), r.result.value(1).constData(), r.result.value(2).constData(),
                    r.result.value(3).constData(), r.result.value(4).constData(), r.result.value(5).constData(),
                    r.result.value(6).constData());
    }
    std::printf("(MB per event: from the board full to the end; arenas, mapped, in use: at the end)\n");
    return 0;
}
