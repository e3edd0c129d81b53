/*
 * Computes the wait before the next connection attempt from the time since the first one, a
 * schedule and a base interval fetched on each call. The default schedule can only shorten the
 * base, while an own schedule is raised to at least the base.
 */
#include "ipcam/ReconnectPolicy.h"

#include <algorithm>

#include "ipcam/SecondsPerConnect.h"

namespace ipcam {

namespace {

// An own schedule never retries faster than this.
constexpr int64_t kMinOwnScheduleSeconds = 10;

SteadyDuration Seconds(int64_t seconds) { return std::chrono::seconds(seconds); }

// The delay counts from the start of the last attempt: of 15 seconds, 9 are left after 6, and none
// after 20.
SteadyDuration LessSinceLast(SteadyDuration delay, SteadyTime now, SteadyTime last)
{
    SteadyDuration left = delay - (now - last);
    return left < SteadyDuration::zero() ? SteadyDuration::zero() : left;
}

}  // namespace

const CReconnectPolicy::Schedule& CReconnectPolicy::DefaultSchedule()
{
    static const Schedule schedule{{300, 15}, {3300, 30}};
    return schedule;
}

CReconnectPolicy::CReconnectPolicy(BaseInterval baseInterval)
    : CReconnectPolicy(std::move(baseInterval), 13, 60, DefaultSchedule())
{
}

CReconnectPolicy::CReconnectPolicy(BaseInterval baseInterval, uint32_t connectTimeout, uint32_t requestTimeout,
                                   Schedule schedule)
    : m_baseInterval(std::move(baseInterval)),
      m_connectTimeout(connectTimeout),
      m_requestTimeout(requestTimeout),
      m_schedule(std::move(schedule))
{
}

SteadyDuration CReconnectPolicy::NextDelay(SteadyTime now, SteadyTime first, SteadyTime last)
{
    // The server's value is bounded as everywhere it feeds a retry schedule.
    int64_t base = BoundSecondsPerConnect(m_baseInterval ? m_baseInterval() : 0);
    const SteadyDuration elapsed = now - first;

    // Compared by value, so a caller who passes the same pairs gets the default treatment too.
    if (m_schedule == DefaultSchedule()) {
        int64_t interval = base;
        for (const auto& [threshold, seconds] : m_schedule) {
            // With a base of 60, the interval is 15 at 100 seconds, 30 at 1000 and 60 from 3300
            // on. A base of 10 stays 10 throughout.
            if (Seconds(threshold) > elapsed && seconds != 0) {
                interval = std::min<int64_t>(seconds, base);
                break;
            }
        }
        return LessSinceLast(Seconds(interval), now, last);
    }

    base = std::max(base, kMinOwnScheduleSeconds);
    if (m_schedule.empty()) return Seconds(base);
    for (auto& entry : m_schedule) entry.second = static_cast<uint32_t>(std::max<int64_t>(entry.second, base));
    int64_t interval = base;
    for (const auto& [threshold, seconds] : m_schedule) {
        // A threshold of 0 matches at any time. With {60, 20}, {0, 120} and a base of 30, the
        // interval is 30 in the first minute and 120 afterwards.
        if (threshold == 0 || Seconds(threshold) > elapsed) {
            interval = seconds != 0 ? seconds : base;
            break;
        }
    }
    return LessSinceLast(Seconds(interval), now, last);
}

}  // namespace ipcam
