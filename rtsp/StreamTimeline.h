// The times one stream has delivered: a time that steps back by more than the stream's usual
// step between times (a frame interval, or the reordering of B pictures) is placed at the later
// of the latest one and now, so a camera clock that jumps back never sends the stream into the
// past. Times in milliseconds on one scale.
#pragma once

#include <cstdint>

class StreamTimeline {
public:
    // The time to deliver for one adjusted to the current offset; now is the server clock.
    int64_t Place(int64_t adjusted, int64_t now);
    void Clear() { *this = StreamTimeline(); }

private:
    static constexpr int64_t kMaxStepMs = 1000;
    bool have_ = false;
    int64_t latest_ = 0;
    int64_t stepMs_ = 0;  // the recent largest forward step, fading by an eighth per step
};
