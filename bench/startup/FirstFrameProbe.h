#pragma once

// Shared by the start-up benchmark's programs: once the watched window has painted its first
// frame, print the monotonic clock and the peak resident memory and leave at once, so that only
// the way to the first frame is measured. The number of child processes still running then is
// printed too. With STARTUP_SMAPS_DIR=DIR the process's /proc/self/smaps at that moment is copied
// to DIR/<program>.smaps, so that what each program has touched can be compared mapping by mapping.

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace startupbench {

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// VmHWM from /proc/self/status, in KiB.
inline long long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// Processes this one has started and that still run (a web engine process would be one): every
// process whose parent is this one.
inline int childProcesses()
{
    const long long self = static_cast<long long>(QCoreApplication::applicationPid());
    int count = 0;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        std::ifstream stat((proc.filePath(entry) + QStringLiteral("/stat")).toStdString());
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %lld", &state, &parent) == 2 && parent == self)
            ++count;
    }
    return count;
}

// Watches every paint of the process; the first one of a widget that `isTarget` accepts ends the
// run right after its frame has gone to the window.
class FirstFrameProbe : public QObject
{
public:
    explicit FirstFrameProbe(std::function<bool(QObject *)> isTarget) : m_isTarget(std::move(isTarget)) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && m_isTarget(watched)) {
            m_done = true;
            // The backing store is flushed after the paint returns; report once that is done.
            QTimer::singleShot(0, [] {
                // The clock first: reading the memory and walking /proc take time of their own,
                // more the more processes the machine runs.
                const long long frameNs = monotonicNs();
                const long long peakKiB = peakResidentKiB();
                const int children = childProcesses();
                std::printf("first-frame-ns %lld peak-kib %lld children %d\n", frameNs, peakKiB, children);
                std::fflush(stdout);
                if (const char *dir = std::getenv("STARTUP_SMAPS_DIR")) {
                    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
                    std::ifstream smaps("/proc/self/smaps");
                    std::ofstream out(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".smaps")).toStdString());
                    out << smaps.rdbuf();
                }
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    std::function<bool(QObject *)> m_isTarget;
    bool m_done = false;
};

inline void installProbe(std::function<bool(QObject *)> isTarget)
{
    QCoreApplication::instance()->installEventFilter(new FirstFrameProbe(std::move(isTarget)));
}

} // namespace startupbench
