// libFuzzer target: the time texts a camera or an RTSP server sends: ISO 8601 date-times (PLAY
// ranges, event records) and the cameras' compact YYYYMMDD_hhmmss stamps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp/Iso8601.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
// 10000-01-01T00:00:00Z: four-digit years only below it.
constexpr int64_t kYear10000Seconds = 253402300800;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Iso8601ParseResult parsed = ParseIso8601(text);
    if (parsed.valid && parsed.timePoint >= 0 && parsed.timePoint / kNanosPerSecond < kYear10000Seconds) {
        // What reads as a time point writes back and reads again as the same second.
        const int64_t seconds = parsed.timePoint / kNanosPerSecond;
        const Iso8601ParseResult again = ParseIso8601(FormatIso8601BasicUtc(seconds * kNanosPerSecond));
        if (!again.valid || again.timePoint != seconds * kNanosPerSecond) std::abort();
    }
    const char* pointer = text.c_str();
    ParseIso8601Seconds(&pointer);
    ParseCompactTimestamp(text);
    return 0;
}
