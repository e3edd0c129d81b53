// The frame handlers' plain byte cache; how it is filled belongs to the handler that owns it.
#pragma once

#include <cstdint>

#include "rtsp/MallocBuffer.h"

struct RawFrameCache {
    MallocBytes data;
    uint32_t length = 0;
    uint32_t capacity = 0;

    virtual ~RawFrameCache() = default;
};
