// A 32-bit millisecond count of the monotonic clock; it wraps about every 49.7 days, and the
// elapsed-time helpers compare in unsigned arithmetic so the wrap does not disturb them.
#pragma once

#include <cstdint>

uint32_t MonotonicMilliseconds();

inline bool HasElapsedMs(uint32_t since, uint32_t duration, uint32_t now)
{
    return static_cast<uint32_t>(now - since) >= duration;
}

inline bool HasElapsedMs(uint32_t since, uint32_t duration)
{
    return HasElapsedMs(since, duration, MonotonicMilliseconds());
}

// Reads the clock, stores it in last and returns how much it moved.
uint32_t TakeElapsedMs(uint32_t& last);
