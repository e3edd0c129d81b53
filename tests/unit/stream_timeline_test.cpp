// The placement of one stream's times against a camera clock that jumps.
#include <gtest/gtest.h>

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
        // Without the driver moving its offset, every time behind stays placed at the latest.
        {"a clock 5 s back", {1000, 1040, 1080, -3880, -3840}, 0, {1000, 1040, 1080, 1080, 1080}},
        {"a clock 5 s back, the server clock later", {1000, 1040, 1080, -3880}, 1100, {1000, 1040, 1080, 1100}},
        {"forward steps stay", {0, 40, 5040, 5080}, 0, {0, 40, 5040, 5080}},
        {"a step back before any forward one", {1000, 500}, 0, {1000, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamTimeline line;
        std::vector<int64_t> got;
        for (int64_t t : c.adjusted) got.push_back(line.Place(t, c.now));
        EXPECT_EQ(got, c.placed);
    }
}

}  // namespace
