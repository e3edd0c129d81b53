#include "rtsp/StreamTimeline.h"

#include <algorithm>

StreamTimeline::Placed StreamTimeline::Place(int64_t adjusted, int64_t now)
{
    if (!have_) {
        have_ = true;
        latest_ = latestAdjusted_ = adjusted;
        latestNow_ = now;
        return {adjusted, 0};
    }
    const int64_t progress = adjusted - latestAdjusted_;
    if (progress > 0) {
        if (correctionMs_ > 0) {
            // The camera's times jumped on further than the server clock went: its step undone.
            const int64_t unexplained = progress - std::max<int64_t>(now - latestNow_, 0);
            if (unexplained > kMaxStepMs) correctionMs_ = std::max<int64_t>(0, correctionMs_ - unexplained);
            // Ahead of the server clock: half of each step takes the correction off.
            if (correctionMs_ > 0 && adjusted + correctionMs_ > now)
                correctionMs_ = std::max<int64_t>(0, correctionMs_ - (progress + 1) / 2);
        }
        latestAdjusted_ = adjusted;
        latestNow_ = now;
    }
    int64_t placed = adjusted + correctionMs_;
    int64_t stepBack = 0;
    if (placed < latest_ - stepMs_) {
        stepBack = latest_ - placed;
        placed = std::max(now, latest_);
        correctionMs_ = placed - adjusted;
        latestAdjusted_ = adjusted;
        latestNow_ = now;
    }
    if (placed > latest_) {
        stepMs_ = std::min(kMaxStepMs, std::max(placed - latest_, stepMs_ - stepMs_ / 8));
        latest_ = placed;
    }
    return {placed, stepBack};
}
