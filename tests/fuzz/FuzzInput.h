// Input layouts shared by the targets: a stream fed in chunks of varying size, and records of
// [kind][16-bit big-endian length][bytes].
#pragma once

#include <cstddef>
#include <cstdint>

class ChunkSizes {
public:
    explicit ChunkSizes(uint8_t seed) : m_state(0x9E3779B9u ^ (uint32_t(seed) * 0x01000193u)), m_mode(seed & 3) {}

    // Mostly small pieces (headers split anywhere), sometimes large ones (several parts at once).
    size_t Next(size_t rest)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        size_t size;
        switch (m_mode) {
        case 0: size = 1 + m_state % 8; break;
        case 1: size = 1 + m_state % 97; break;
        case 2: size = 1 + m_state % 4096; break;
        default: size = rest; break;
        }
        return size < rest ? size : rest;
    }

private:
    uint32_t m_state;
    uint8_t m_mode;
};

// Chunk sizes for targets that feed a stream the way a socket or libcurl hands it over: the
// input's first byte seeds the sizes, the rest is the stream.
// Calls feed(data, length) over the stream after the seed byte, in chunks.
template <typename Feed>
void FeedInChunks(const uint8_t* data, size_t size, Feed&& feed)
{
    if (size == 0) return;
    ChunkSizes sizes(data[0]);
    for (size_t at = 1; at < size;) {
        const size_t n = sizes.Next(size - at);
        feed(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
}

// Calls handle(kind, bytes, length) for each record from offset on; a length beyond the input
// takes what is left.
template <typename Handle>
void ForEachRecord(const uint8_t* data, size_t size, size_t offset, Handle&& handle)
{
    while (offset + 3 <= size) {
        const uint8_t kind = data[offset];
        size_t n = (size_t(data[offset + 1]) << 8) | data[offset + 2];
        offset += 3;
        if (n > size - offset) n = size - offset;
        handle(kind, data + offset, n);
        offset += n;
    }
}
