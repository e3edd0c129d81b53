// The server's SecondsPerConnect, kept within what a retry schedule can use.
#pragma once

#include <cstdint>

namespace ipcam {

constexpr int32_t kDefaultSecondsPerConnect = 300;
constexpr int32_t kMaxSecondsPerConnect = 86400;

// Below 1 gives the default (300 s), above one day gives one day.
constexpr int32_t BoundSecondsPerConnect(int32_t seconds)
{
    return seconds < 1                       ? kDefaultSecondsPerConnect
           : seconds > kMaxSecondsPerConnect ? kMaxSecondsPerConnect
                                             : seconds;
}

}  // namespace ipcam
