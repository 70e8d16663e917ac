#pragma once

// A freeze detector for tests: a short timer on the main loop that remembers the most processor time
// the main thread spent between two of its ticks, which is one turn of the loop or a few short ones.
// Work that holds the loop (parsing, laying out, writing files on the GUI thread) shows as a long
// turn. The main thread's own processor time (CLOCK_THREAD_CPUTIME_ID) is what is counted, not
// wall-clock gaps: a busy machine that takes the processor away from the test stretches the gaps
// without any freeze of ours, and leaves the thread's own time as it is. Tests compare it with a
// generous bound (a frame is ~16 ms; the bound only has to tell a frame from a freeze).

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

class MainLoopWatchdog : public QObject
{
#if defined(__SANITIZE_THREAD__)
    static constexpr bool kSlowBuild = true;
#elif defined(__has_feature)
    static constexpr bool kSlowBuild = __has_feature(thread_sanitizer);
#else
    static constexpr bool kSlowBuild = false;
#endif

public:
    // A freeze is a turn far beyond a frame. Under the thread sanitizer, against its instrumented
    // Qt, the main loop's own work takes several times as long, and so does a freeze: for an 8 MiB
    // reply parsed elsewhere the longest gap is 55 ms in the plain build and 165 ms under it;
    // parsed on the main loop, 0.66 s and 4.8 s.
    static constexpr qint64 kFreezeMs = kSlowBuild ? 1500 : 500;

    explicit MainLoopWatchdog(QObject *parent = nullptr) : QObject(parent)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = threadCpuUs();
            m_longestUs = std::max(m_longestUs, now - m_lastUs);
            m_lastUs = now;
        });
        start();
    }

    // Starts (again) from now, forgetting earlier turns.
    void start()
    {
        m_lastUs = threadCpuUs();
        m_longestUs = 0;
        m_timer.start();
    }

    // The most processor time, in milliseconds, the main thread spent between two ticks so far,
    // including the turn still open. Called on the main thread, as the watchdog lives there.
    qint64 longestTurnMs() const { return std::max(m_longestUs, threadCpuUs() - m_lastUs) / 1000; }

private:
    // The calling thread's own processor time, in microseconds.
    static qint64 threadCpuUs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    QTimer m_timer;
    qint64 m_lastUs = 0;
    qint64 m_longestUs = 0;
};
