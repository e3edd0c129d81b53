// Splits fuzz input into pieces (a two-byte big-endian length before each) and hands each to a
// frame handler the way the session driver does: written at the start of the media buffer,
// then ProcessFrame. A delivered frame must lie inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtsp/MediaBuffer.h"
#include "rtsp/MediaSessionPacketHandler.h"

inline void FeedPieces(MediaSessionPacketHandler& handler, QMRTSP::IMediaBuffer& buffer, const uint8_t* data,
                       size_t size)
{
    uint64_t ms = 0;
    while (size >= 2) {
        size_t length = (static_cast<size_t>(data[0]) << 8) | data[1];
        data += 2;
        size -= 2;
        if (length > size) length = size;
        if (buffer.Capacity() < length || !buffer.Data()) buffer.Resize(static_cast<uint32_t>(length));
        if (buffer.Capacity() < length || !buffer.Data()) return;
        if (length) std::memcpy(buffer.Data(), data, length);
        const uint32_t frame = handler.ProcessFrame(static_cast<uint32_t>(length), ms += 40);
        if (frame > buffer.Capacity()) std::abort();
        data += length;
        size -= length;
    }
}
