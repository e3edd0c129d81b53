/*
 * Reads the monotonic clock as 32-bit milliseconds and measures intervals from a reading the
 * caller keeps.
 */
#include "plugin/MonotonicClock.h"

#include <time.h>

uint32_t MonotonicMilliseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t TakeElapsedMs(uint32_t& last)
{
    uint32_t now = MonotonicMilliseconds();
    // Right across a wrap too: last 4294967290 and now 4 give 10.
    uint32_t elapsed = now - last;
    last = now;
    return elapsed;
}
