#pragma once

// A freeze detector for tests: a short timer on the main loop that remembers the longest gap
// between two of its ticks. Work that holds the loop (parsing, laying out, writing files on the
// GUI thread) shows as a long gap. Tests compare it with a generous bound (a frame is ~16 ms; the
// bound only has to tell a frame from a freeze), never with a tight figure.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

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
    // A freeze is a gap far beyond a frame; loaded CI machines stay well below this. Under the
    // thread sanitizer, against its instrumented Qt, the main loop's own work takes several times
    // as long, and so does a freeze: for an 8 MiB reply parsed elsewhere the longest gap is 55 ms
    // in the plain build and 165 ms under it (up to 670 ms on a loaded two-core machine); parsed
    // on the main loop, 0.66 s and 4.8 s.
    static constexpr qint64 kFreezeMs = kSlowBuild ? 1500 : 500;

    explicit MainLoopWatchdog(QObject *parent = nullptr) : QObject(parent)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        start();
    }

    // Starts (again) from now, forgetting earlier gaps.
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }

    // The longest gap so far, including the one still open.
    qint64 longestGapMs() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
