/*
 * Carries a buffer's leading bytes over a growth by way of a scratch vector.
 */
#include "rtsp/ReserveKeepingBytes.h"

#include <algorithm>
#include <cstring>

uint8_t* ReserveKeepingBytes(QMRTSP::IMediaBuffer& buffer, uint32_t keep, uint32_t size, uint32_t& usable,
                             std::vector<uint8_t>& scratch)
{
    usable = 0;
    const uint8_t* old = buffer.Data();
    keep = old ? std::min(keep, buffer.Capacity()) : 0;
    if (size <= buffer.Capacity()) return buffer.Reserve(size, usable);
    // Copied out before Reserve, since growing discards the bytes and old may no longer point at
    // them.
    scratch.assign(old, old + keep);
    uint8_t* data = buffer.Reserve(size, usable);
    if (data && keep > 0) std::memcpy(data, scratch.data(), std::min(keep, buffer.Capacity()));
    return data;
}
