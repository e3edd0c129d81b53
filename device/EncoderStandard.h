// A stream's video standard, as the server's documents (Standard, MinStandard, MaxStandard) and
// the stream settings number it.
#pragma once

#include <cstdint>

enum EncoderStandard : int32_t {
    kStandardMjpeg = 0,  // camera compression text "MJPG"
    kStandardMpeg4 = 4,  // "MPEG4"
    kStandardH264 = 5,   // "H.264"
    kStandardH265 = 6,   // "H.265"
};
