// The one-byte flags value that the frame-delivery call carries beside each piece.
#pragma once

#include <cstdint>

namespace ext {

using FrameFlags = uint8_t;

// Set by an RTP source on the first piece it delivers after data of the stream was lost (a
// sequence gap, a damaged or dropped unit): what came before it may be incomplete.
constexpr FrameFlags kFrameAfterLoss = 0x80;

}  // namespace ext
