// How long the application takes to its login window's first frame, and its peak resident memory
// by then, against two yardsticks: a bare Qt Widgets window of the same size with one Chinese
// label, and the same bare window with the web engine linked and its launch set-up made (the floor
// of a design that embeds the web engine in Qt 6.4). Run by hand (-DZDR_BENCH=ON, Release); never
// a timed test.
//
// Each round starts the three programs one after the other in a fresh process each, with a private
// HOME, and takes the time from the start of the process to its first painted frame. Medians over
// the rounds; the ratios are medians of the per-round ratios, so that the machine's load, which
// changes between rounds, hits both sides of each ratio alike. The most child processes any run had
// started by its first frame is printed too: a web engine process would count.
//
// On a shared machine pin the driver to a few cores that nothing else uses, so that every program
// runs on the same cores (they inherit the driver's) and the load elsewhere disturbs them alike;
// the cores are printed with the figures, and so is the spread of the per-round ratios.
//
//     taskset -c 2,3 bench_startup [rounds]      (default 21)
//
// The programs show on the X server when DISPLAY is set (under Xvfb for instance), offscreen
// otherwise; QT_QPA_PLATFORM, when set, decides. On an X server the web engine's set-up also makes
// a shared OpenGL context as the application object is built, which loads the software renderer
// where there is no GPU; offscreen no OpenGL context can be made, on either side.

#include "startup/FirstFrameProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <sched.h>

using namespace Qt::StringLiterals;

namespace {
struct Sample
{
    double ms = 0;
    double mib = 0;
    int children = 0; // processes it had started that were running at its first frame
};

struct Program
{
    const char *title;
    QString path;
    std::vector<Sample> samples;
};

std::optional<Sample> runOnce(const QString &path, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const long long start = startupbench::monotonicNs();
    p.start(path, {});
    if (!p.waitForFinished(60000))
        return std::nullopt;
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("first-frame-ns ");
    if (at < 0) {
        std::fprintf(stderr, "%s printed no frame:\n%s\n", qPrintable(path), p.readAllStandardError().constData());
        return std::nullopt;
    }
    long long frame = 0, kib = 0;
    int children = 0;
    if (std::sscanf(out.constData() + at, "first-frame-ns %lld peak-kib %lld children %d", &frame, &kib, &children) != 3)
        return std::nullopt;
    return Sample{(frame - start) / 1e6, kib / 1024.0, children};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The value at fraction q of the sorted values (0.25: the lower quartile).
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// The cores this process may run on, as taskset writes them ("2,3").
QString allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return u"?"_s;
    QStringList cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set))
            cores << QString::number(c);
    }
    return cores.join(u',');
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    const QDir here(QCoreApplication::applicationDirPath());
    std::vector<Program> programs{
        {"bare window", here.filePath(u"bench_startup_bare"_s), {}},
        {"bare + web engine set-up", here.filePath(u"bench_startup_bare_webengine"_s), {}},
        {"application", here.filePath(u"bench_startup_app"_s), {}},
    };

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(xdg));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(xdg), dir);
    }
    // As on a pupil's desktop when there is an X server to show on; offscreen otherwise.
    if (!env.contains(u"QT_QPA_PLATFORM"_s))
        env.insert(u"QT_QPA_PLATFORM"_s, env.contains(u"DISPLAY"_s) ? u"xcb"_s : u"offscreen"_s);

    // One run of each first, not counted: the files are in the page cache for every round.
    for (Program &prog : programs) {
        if (!runOnce(prog.path, env)) {
            std::fprintf(stderr, "cannot run %s\n", qPrintable(prog.path));
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        // The order turns round by round so that none always runs first after a pause.
        for (size_t k = 0; k < programs.size(); ++k) {
            Program &prog = programs[(size_t(r) + k) % programs.size()];
            if (auto s = runOnce(prog.path, env))
                prog.samples.push_back(*s);
            else
                return 1;
        }
    }

    std::printf("Start to the first painted frame, %d rounds, medians (platform %s, cores %s)\n\n", rounds,
                qPrintable(env.value(u"QT_QPA_PLATFORM"_s)), qPrintable(allowedCores()));
    std::printf("%-28s %10s %14s %18s\n", "", "time (ms)", "peak RSS (MiB)", "child processes");
    for (const Program &prog : programs) {
        std::vector<double> ms, mib;
        int children = 0;
        for (const Sample &s : prog.samples) {
            ms.push_back(s.ms);
            mib.push_back(s.mib);
            children = std::max(children, s.children);
        }
        std::printf("%-28s %10.1f %14.1f %18d\n", prog.title, median(ms), median(mib), children);
    }
    // Per-round ratios: their median, and their quartiles as the spread that the load left.
    const auto ratios = [&](size_t a, size_t b, double Sample::*field) {
        std::vector<double> v;
        for (size_t i = 0; i < programs[a].samples.size(); ++i)
            v.push_back(programs[a].samples[i].*field / programs[b].samples[i].*field);
        return v;
    };
    std::printf("\n%-40s %8s %15s %8s\n", "ratios (medians of per-round ratios)", "time", "(quartiles)", "memory");
    const auto line = [&](const char *title, size_t a, size_t b) {
        const std::vector<double> t = ratios(a, b, &Sample::ms);
        std::printf("%-40s %7.2fx   (%.2f-%.2f) %7.2fx\n", title, median(t), quantile(t, 0.25), quantile(t, 0.75),
                    median(ratios(a, b, &Sample::mib)));
    };
    line("application / bare + web engine set-up", 2, 1);
    line("application / bare window", 2, 0);
    line("bare + web engine set-up / bare window", 1, 0);
    return 0;
}
