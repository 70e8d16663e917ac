#pragma once

// A repeating timer whose block runs on the main thread. Ticks are due at creation + k × interval
// (k = 1, 2, ...), from the moment of creation rather than of fire(). A timer started after its
// first tick was due ticks once at once and then keeps to that schedule. When the main thread was
// busy past several due times, the missed runs follow one another, so that a clock counting ticks
// stays right. A tick is never early; it may be late by the event loop's latency.
//
// Create and use it on the main thread. The block never runs inside fire() itself.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class ZDRGCDTimer : public QObject
{
    Q_OBJECT
public:
    // Lateness the timer allows itself (the event loop adds its own).
    static constexpr std::chrono::milliseconds kLeeway{100};

    // A new timer, not yet running; nullptr for an interval that is not a positive, finite number
    // of seconds (such a timer would spin or never tick).
    static std::unique_ptr<ZDRGCDTimer> scheduledTimerWithTimeInterval(double seconds,
                                                                       std::function<void()> blockOnMainThread);
    ~ZDRGCDTimer() override;

    // Starts it; a second call, or a call after invalidate(), does nothing.
    void fire();
    // Stops it for good, runs already due but not yet run included. Safe in any state.
    void invalidate();

    // Tests: the monotonic clock (nanoseconds) that due times are measured on; {} restores the
    // steady clock. Timers read it when they are created and at every tick.
    using Clock = std::function<qint64()>;
    static void setClockForTesting(Clock clock);

    bool isRunning() const { return m_state == State::Running; }
    bool isValid() const { return m_state != State::Invalidated; }
    std::chrono::nanoseconds interval() const { return m_interval; }

private:
    ZDRGCDTimer(std::chrono::nanoseconds interval, std::function<void()> block);
    void scheduleNext();
    void tick();
    qint64 sinceCreationNs() const;
    qint64 dueNs(qint64 index) const { return index * m_interval.count(); }

    enum class State { Created, Running, Invalidated };
    State m_state = State::Created;
    std::chrono::nanoseconds m_interval;
    std::function<void()> m_block;
    qint64 m_createdNs = 0;
    qint64 m_nextIndex = 1; // the next due time is m_nextIndex × interval after creation
    QTimer m_timer;
};
