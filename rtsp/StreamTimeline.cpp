/*
 * Passes times through unchanged unless one falls further behind the latest than the tolerated
 * step.
 */
#include "rtsp/StreamTimeline.h"

#include <algorithm>

int64_t StreamTimeline::Place(int64_t adjusted, int64_t now)
{
    if (!have_) {
        have_ = true;
        latest_ = adjusted;
        return adjusted;
    }
    const int64_t placed = adjusted < latest_ - stepMs_ ? std::max(now, latest_) : adjusted;
    if (placed > latest_) {
        // With stepMs_ at 80, a forward step of 40 stores max(40, 70) = 70.
        stepMs_ = std::min(kMaxStepMs, std::max(placed - latest_, stepMs_ - stepMs_ / 8));
        latest_ = placed;
    }
    return placed;
}
