// Room for descriptors above select()'s old ceiling: raises the soft open-file limit towards the
// hard one when it is below what a test needs.
#pragma once

#include <sys/resource.h>

// True when at least `needed` descriptors may be open.
inline bool EnsureOpenFileLimit(rlim_t needed)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= needed) return true;
    if (limit.rlim_max < needed) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
