#pragma once

// Shared by the start-up benchmark's programs: once the watched window has painted its first
// frame, print the monotonic clock and the peak resident memory and leave at once, so that only
// the way to the first frame is measured.

#include <QCoreApplication>
#include <QEvent>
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
                std::printf("first-frame-ns %lld peak-kib %lld\n", monotonicNs(), peakResidentKiB());
                std::fflush(stdout);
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
