#pragma once

// When the attempts of one reconnect are made: the first after a short wait, each later one after
// twice the wait before, up to a ceiling, for as long as the reconnect time lasts. A service that
// is back within that time is found again without the pupil doing anything; one that is not is
// given up once an attempt fails after the time is over. Times are milliseconds of the caller's
// clock.

#include <QtGlobal>

#include <algorithm>
#include <optional>

class ZDRWBReconnectSchedule
{
public:
    void start(qint64 nowMs, qint64 windowMs, qint64 firstWaitMs, qint64 maxWaitMs)
    {
        m_running = true;
        m_deadline = nowMs + std::max<qint64>(0, windowMs);
        m_wait = std::max<qint64>(0, firstWaitMs);
        m_maxWait = std::max(m_wait, maxWaitMs);
        m_attempts = 0;
    }
    void stop() { m_running = false; }
    bool running() const { return m_running; }
    int attempts() const { return m_attempts; }
    qint64 deadline() const { return m_deadline; }

    // The wait before the next attempt, never beyond the end of the reconnect time; nullopt, and
    // the schedule stopped, when that time is over.
    std::optional<qint64> nextWait(qint64 nowMs)
    {
        if (!m_running)
            return std::nullopt;
        const qint64 remaining = m_deadline - nowMs;
        if (remaining <= 0 && m_attempts > 0) {
            m_running = false;
            return std::nullopt;
        }
        const qint64 wait = std::clamp<qint64>(m_wait, 0, std::max<qint64>(0, remaining));
        m_wait = std::min(m_maxWait, std::max<qint64>(1, m_wait) * 2);
        ++m_attempts;
        return wait;
    }

private:
    bool m_running = false;
    qint64 m_deadline = 0;
    qint64 m_wait = 0;
    qint64 m_maxWait = 0;
    int m_attempts = 0;
};
