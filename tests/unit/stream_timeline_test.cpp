// The placement of one stream's times against a camera clock that jumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtsp/StreamTimeline.h"

namespace {

TEST(StreamTimeline, StepsBackBeyondTheUsualStepArePlacedAtTheLatestOrNow)
{
    const struct {
        const char* what;
        std::vector<int64_t> adjusted;
        int64_t now;
        std::vector<int64_t> placed;
    } cases[] = {
        {"steady", {0, 40, 80, 120}, 0, {0, 40, 80, 120}},
        {"slices of one picture share a time", {0, 40, 40, 40, 80}, 0, {0, 40, 40, 40, 80}},
        {"B pictures in decoding order", {0, 120, 40, 80, 240, 160, 200}, 0, {0, 120, 40, 80, 240, 160, 200}},
        // Held at the latest, then on from there; ahead of the server clock at half speed.
        {"a clock 5 s back", {1000, 1040, 1080, -3880, -3840}, 0, {1000, 1040, 1080, 1080, 1100}},
        {"a clock 5 s back, the server clock later", {1000, 1040, 1080, -3880}, 1100, {1000, 1040, 1080, 1100}},
        {"forward steps stay", {0, 40, 5040, 5080}, 0, {0, 40, 5040, 5080}},
        {"a step back before any forward one", {1000, 500}, 0, {1000, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamTimeline line;
        std::vector<int64_t> got;
        for (int64_t t : c.adjusted) got.push_back(line.Place(t, c.now).time);
        EXPECT_EQ(got, c.placed);
    }
}

// A camera at 25 frames a second against a server clock that runs with it: the camera's own
// times are the server's plus an offset, and steps of its clock from one frame on, until a
// sender report undoes them.
TEST(StreamTimeline, ACorrectionLastsOnlyAsLongAsTheStepItCorrects)
{
    constexpr int kFrames = 800;
    const struct {
        const char* what;
        int64_t offset;     // the camera's clock against the server's
        int64_t step;       // from frame 50 on
        int undoneAt;       // the frame whose sender report undoes the step (kFrames: never)
        int stepsLogged;
        int64_t lasting;    // delivered minus the camera's own at the end
    } cases[] = {
        {"no step", 0, 0, kFrames, 0, 0},
        {"a camera clock simply 30 s ahead", 30000, 0, kFrames, 0, 0},
        {"a camera clock simply 30 s behind", -30000, 0, kFrames, 0, 0},
        {"a step back, then the report", 0, -10000, 150, 1, 0},
        {"a step forward, then the report", 0, 10000, 150, 1, 0},
        {"a step back on a clock 30 s ahead, then the report", 30000, -10000, 150, 1, 0},
        // Nothing undoes it: the times go on with the server clock, as they were.
        {"a step back for good", 0, -10000, kFrames, 1, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamTimeline line;
        int64_t previous = INT64_MIN;
        int logged = 0;
        int64_t camera = 0;
        int64_t placed = 0;
        for (int i = 0; i < kFrames; ++i) {
            const int64_t now = 1000000 + 40 * i;
            camera = now + c.offset + (i >= 50 && i < c.undoneAt ? c.step : 0);
            const StreamTimeline::Placed p = line.Place(camera, now);
            placed = p.time;
            ASSERT_GE(placed, previous) << "frame " << i;
            previous = placed;
            if (p.stepBackMs) ++logged;
        }
        EXPECT_EQ(logged, c.stepsLogged);
        EXPECT_EQ(placed - camera, c.lasting);
    }
}

}  // namespace
