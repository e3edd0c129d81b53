// The stream's encoder vocabulary: the camera's resolution names, its compression texts, the
// safe bitrate for a stream size and frame rate, and the own-brand vendors.
#pragma once

#include <cstdint>
#include <string>

#include "device/EncoderStandard.h"

// The largest picture side read from a camera: width * height stays within 32 bits.
constexpr int32_t kMaxPictureSide = 32767;
// The range of the other encoder values a camera reports (rates, bitrates, GOP, quality).
constexpr int32_t kMaxEncoderValue = 100000000;

// Camera compression text of a standard; "MJPG" for any standard but MPEG-4, H.264 and H.265.
const char* CompressionName(int32_t standard);
// The standard a compression text names, the newest first; -1 for none of them.
int32_t StandardFromCompression(const std::string& text);
// The size of a camera resolution name: the first known name the text contains, else "<w>x<h>".
// False, with the outputs left unchanged, when neither gives a size or a side lies outside
// 1..kMaxPictureSide.
bool ResolutionFromName(const std::string& name, bool pal, int32_t& width, int32_t& height);
// kbit/s for the stream, or -1 when the table has no entry.
int32_t LookupSafeBitrate(int32_t width, int32_t height, int32_t frameRate, int32_t standard, int32_t maxWidth,
                          int32_t maxHeight);
bool IsOwnBrandVendor(const std::string& vendor);
