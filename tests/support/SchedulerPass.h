// One pass of a session scheduler as the owner's loop makes it: the descriptor sets, a poll for
// at most the given time, then the work (with empty sets when nothing was ready).
#pragma once

#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/FdSetTaskScheduler.h"

// The scheduler's highest descriptor, or -1.
inline int SchedulerPass(FdSetTaskScheduler& scheduler, long timeoutUs = 0)
{
    DescriptorSet r, w, e;
    const int highest = scheduler.fdset(&r, &w, &e);
    if (PollDescriptorSets(&r, &w, &e, static_cast<int>((timeoutUs + 999) / 1000)) < 0) {
        r.Zero();
        w.Zero();
        e.Zero();
    }
    scheduler.perform(&r, &w, &e);
    return highest;
}
