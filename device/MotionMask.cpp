/*
 * Converts motion masks, sensitivities and privacy rectangles into the numbers and keys the camera
 * uses, and camera coordinates back into pixels. The functions share no state and need no call
 * order. Sensitivities go through HostToCameraLevel, so the reverse lookup here follows the same
 * table as the stream quality settings.
 */
#include "device/MotionMask.h"

#include <algorithm>
#include <cmath>

#include "device/ContextEncoding.h"
#include "device/RavikIpStreamSettings.h"
#include "ipcam/NumberParsing.h"

void AppendBinaryLsbFirst(std::string& text, int64_t value)
{
    for (; value > 0; value >>= 1) text += (value & 1) != 0 ? '1' : '0';
}

std::string MotionRegionKeyFor(const std::string& vendor, const std::string& firmware)
{
    if (IsOwnBrandVendor(vendor)) return "].Region[";
    float version = 0;
    // Text that gives no finite number leaves version at 0, which selects the short key at the
    // end.
    if (!TryParseFloat(version, firmware.substr(0, 4)) || !std::isfinite(version)) version = 0;
    // Compared as the camera's single-precision number: 2.6f lies below the double 2.6.
    if (version != 0 && !(version < 2.6f)) return "].MotionDetectWindow[0].Region[";
    return "].Region[";
}

std::vector<int32_t> SensitivityCandidates(int64_t level)
{
    std::vector<int32_t> candidates;
    // Several sensitivities can share a level: level 2 gives 2 and 3, level 6 only 10, and a level
    // outside 1 to 6 gives an empty list.
    for (int32_t sensitivity = 1; sensitivity <= 10; ++sensitivity)
        if (HostToCameraLevel(sensitivity) == level) candidates.push_back(sensitivity);
    return candidates;
}

std::array<int64_t, kMotionRows> MotionRowValues(const std::vector<uint8_t>& mask)
{
    std::array<int64_t, kMotionRows> rows{};
    for (int row = 0; row < kMotionRows; ++row)
        for (int cell = 0; cell < kMotionColumns; ++cell) {
            // The bit order flips here: cell 0 is the top bit of its mask byte but bit 0 of the
            // row value. Row bytes 0x80 0x01 0x00 set cells 0 and 15, giving 1 + 32768 = 32769.
            const size_t byte = static_cast<size_t>(row) * kMotionRowBytes + static_cast<size_t>(cell / 8);
            if (byte < mask.size() && (mask[byte] & (0x80 >> (cell % 8))) != 0) rows[row] |= int64_t{1} << cell;
        }
    return rows;
}

namespace {

int64_t ToCamera(int64_t pixel, int32_t maximum)
{
    return std::min(kPrivacyScale, std::clamp<int64_t>(pixel, 0, maximum) * kPrivacyScale / maximum);
}

}  // namespace

std::array<int64_t, 4> PrivacyToCamera(int64_t left, int64_t top, int64_t width, int64_t height, int32_t maxWidth,
                                       int32_t maxHeight)
{
    // The far corner is never before the near one; every corner lies in the picture.
    const int64_t x0 = std::clamp<int64_t>(left, 0, maxWidth);
    const int64_t y0 = std::clamp<int64_t>(top, 0, maxHeight);
    // The far edge is counted from the unclipped left, so the part outside is cut off rather than
    // shifted in: left -10 with width 50 ends at 40.
    const int64_t x1 = std::clamp<int64_t>(left + std::max<int64_t>(width, 0), x0, maxWidth);
    const int64_t y1 = std::clamp<int64_t>(top + std::max<int64_t>(height, 0), y0, maxHeight);
    return {ToCamera(x0, maxWidth), ToCamera(y0, maxHeight), ToCamera(x1, maxWidth), ToCamera(y1, maxHeight)};
}

int32_t PrivacyToPixels(int64_t coordinate, int32_t maximum)
{
    if (maximum <= 0) return 0;
    // Both directions round down, so a round trip can lose a pixel: 960 of 1920 becomes 4095,
    // which comes back as 959.
    return static_cast<int32_t>(int64_t{maximum} * std::clamp<int64_t>(coordinate, 0, kPrivacyScale) / kPrivacyScale);
}
