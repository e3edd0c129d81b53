// Growing a media buffer discards its bytes; this keeps the first ones across the growth.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/MediaBuffer.h"

// Reserves size bytes in buffer with its first keep bytes (keep <= capacity) unchanged, through
// scratch when the buffer has to grow. Returns the data, usable as MediaBuffer::Reserve gives it.
uint8_t* ReserveKeepingBytes(QMRTSP::IMediaBuffer& buffer, uint32_t keep, uint32_t size, uint32_t& usable,
                             std::vector<uint8_t>& scratch);
