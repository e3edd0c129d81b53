// Monotonic and wall-clock readings in microseconds.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace rtspclock {

inline int64_t MonotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline timeval WallClock()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

}  // namespace rtspclock
