// How long the request runner waits before each new attempt to reach a camera.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ipcam/DelayedExecution.h"

namespace ipcam {

class CReconnectPolicy {
public:
    // (threshold in seconds since the first attempt, interval in seconds)
    using Schedule = std::vector<std::pair<uint32_t, uint32_t>>;
    using BaseInterval = std::function<int32_t()>;

    // (300 s, 15 s) then (3300 s, 30 s).
    static const Schedule& DefaultSchedule();

    explicit CReconnectPolicy(BaseInterval baseInterval);
    CReconnectPolicy(BaseInterval baseInterval, uint32_t connectTimeout, uint32_t requestTimeout, Schedule schedule);

    // The delay until the next attempt, given the start of the first and of the last attempt.
    SteadyDuration NextDelay(SteadyTime now, SteadyTime first, SteadyTime last);

    uint32_t ConnectTimeout() const { return m_connectTimeout; }
    uint32_t RequestTimeout() const { return m_requestTimeout; }

private:
    BaseInterval m_baseInterval;
    uint32_t m_connectTimeout;
    uint32_t m_requestTimeout;
    Schedule m_schedule;
};

}  // namespace ipcam
