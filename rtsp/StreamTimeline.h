// The times one stream has delivered: a time that steps back by more than the stream's usual
// step between times (a frame interval, or the reordering of B pictures) is placed at the later
// of the latest one and now, so a camera clock that jumps back never sends the stream into the
// past. The correction that placing adds lasts only as long as the step: a forward jump of the
// camera's times beyond the server clock's progress (the camera undoing its step) takes it off,
// and while the corrected times run ahead of the server clock they advance at half speed until
// they meet the camera's own. Times in milliseconds on one scale.
#pragma once

#include <cstdint>

class StreamTimeline {
public:
    struct Placed {
        int64_t time;
        int64_t stepBackMs;  // a step back that this time starts correcting, else 0
    };
    // The time to deliver for one adjusted to the current offset; now is the server clock.
    Placed Place(int64_t adjusted, int64_t now);
    void Clear() { *this = StreamTimeline(); }

private:
    static constexpr int64_t kMaxStepMs = 1000;
    bool have_ = false;
    int64_t latest_ = 0;
    int64_t stepMs_ = 0;  // the recent largest forward step, fading by an eighth per step
    int64_t correctionMs_ = 0;  // added to the camera's times since a step back
    int64_t latestAdjusted_ = 0;
    int64_t latestNow_ = 0;
};
