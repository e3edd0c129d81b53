// The one-byte flags value that the frame-delivery call carries beside each piece.
#pragma once

#include <cstdint>

namespace ext {

using FrameFlags = uint8_t;

}  // namespace ext
