// One pass of a session scheduler as the owner's loop makes it: the descriptor sets, select() for
// at most the given time, then the work (with empty sets when nothing was ready).
#pragma once

#include <sys/select.h>

#include "platform/rtsp/FdSetTaskScheduler.h"

// The scheduler's highest descriptor, or -1.
inline int SchedulerPass(FdSetTaskScheduler& scheduler, long timeoutUs = 0)
{
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    const int highest = scheduler.fdset(&r, &w, &e);
    timeval timeout{timeoutUs / 1000000, timeoutUs % 1000000};
    if (select(highest + 1, &r, &w, &e, &timeout) <= 0) {
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_ZERO(&e);
    }
    scheduler.perform(&r, &w, &e);
    return highest;
}
