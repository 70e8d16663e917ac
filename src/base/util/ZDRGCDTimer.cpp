#include "base/util/ZDRGCDTimer.h"

#include <QPointer>

#include <cmath>
#include <limits>

namespace {

ZDRGCDTimer::Clock &testClock()
{
    static ZDRGCDTimer::Clock clock;
    return clock;
}

qint64 nowNs()
{
    if (const auto &clock = testClock())
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void ZDRGCDTimer::setClockForTesting(Clock clock)
{
    testClock() = std::move(clock);
}

qint64 ZDRGCDTimer::sinceCreationNs() const
{
    return nowNs() - m_createdNs;
}

std::unique_ptr<ZDRGCDTimer> ZDRGCDTimer::scheduledTimerWithTimeInterval(double seconds,
                                                                        std::function<void()> blockOnMainThread)
{
    // Beyond about 292 years the nanosecond count would overflow.
    constexpr double kMaxSeconds = 9.0e9;
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxSeconds)
        return nullptr;
    const auto ns = std::chrono::nanoseconds(std::max<qint64>(1, qint64(std::llround(seconds * 1e9))));
    return std::unique_ptr<ZDRGCDTimer>(new ZDRGCDTimer(ns, std::move(blockOnMainThread)));
}

ZDRGCDTimer::ZDRGCDTimer(std::chrono::nanoseconds interval, std::function<void()> block)
    : m_interval(interval), m_block(std::move(block))
{
    m_createdNs = nowNs();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ZDRGCDTimer::tick);
}

ZDRGCDTimer::~ZDRGCDTimer()
{
    invalidate();
}

void ZDRGCDTimer::fire()
{
    if (m_state != State::Created)
        return;
    m_state = State::Running;
    // Ticks missed while suspended come as one.
    const qint64 passed = sinceCreationNs() / m_interval.count();
    if (passed >= m_nextIndex)
        m_nextIndex = passed;
    scheduleNext();
}

void ZDRGCDTimer::invalidate()
{
    m_state = State::Invalidated;
    m_timer.stop();
}

void ZDRGCDTimer::scheduleNext()
{
    const qint64 remainingNs = dueNs(m_nextIndex) - sinceCreationNs();
    // Rounded up to whole milliseconds, so a tick is never early.
    const qint64 ms = remainingNs <= 0 ? 0 : (remainingNs + 999'999) / 1'000'000;
    m_timer.start(int(std::min<qint64>(ms, std::numeric_limits<int>::max())));
}

void ZDRGCDTimer::tick()
{
    if (m_state != State::Running)
        return;
    const qint64 passed = sinceCreationNs() / m_interval.count();
    // Every due time passed since the last run is one run (a late start was coalesced in fire()).
    const qint64 runs = std::max<qint64>(passed - m_nextIndex + 1, 0);
    m_nextIndex += runs;
    // The block may invalidate (or destroy) the timer: the runs still due then do not happen.
    QPointer<ZDRGCDTimer> self(this);
    const std::function<void()> block = m_block; // outlives a block that destroys its timer
    for (qint64 i = 0; i < runs && self && m_state == State::Running; ++i) {
        if (block)
            block();
    }
    if (self && m_state == State::Running)
        scheduleNext();
}
