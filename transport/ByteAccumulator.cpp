/*
 * Keeps the unread bytes at the start of one malloc block, with m_used <= m_capacity <= m_limit
 * throughout. Append asks Reserve for room, Consume moves the remainder to the front, and Shrink
 * returns memory after a burst. A Data() pointer taken before such a call must not be used after
 * it.
 */
#include "transport/ByteAccumulator.h"

#include <cstdlib>
#include <cstring>

namespace mem {

namespace {

constexpr size_t kStep = 4096;

}  // namespace

ByteAccumulator::ByteAccumulator(size_t initialCapacity, size_t limit) : m_limit(limit)
{
    if (initialCapacity > limit) initialCapacity = limit;
    if (initialCapacity == 0) return;
    m_data = static_cast<unsigned char*>(std::malloc(initialCapacity));
    if (m_data) m_capacity = initialCapacity;
}

ByteAccumulator::~ByteAccumulator()
{
    std::free(m_data);
}

// From capacity 4096 a need of 10000 doubles to 8192, then 16384. A failed realloc leaves the old
// block and its bytes in place.
bool ByteAccumulator::Reserve(size_t needed)
{
    if (needed <= m_capacity) return true;
    if (needed > m_limit) return false;
    // Double, in whole steps, so that a stream of chunks costs few reallocations.
    size_t grown = m_capacity ? m_capacity : kStep;
    while (grown < needed) grown = grown > m_limit / 2 ? m_limit : grown * 2;
    grown = (grown + kStep - 1) / kStep * kStep;
    if (grown > m_limit) grown = m_limit;
    auto* data = static_cast<unsigned char*>(std::realloc(m_data, grown));
    if (!data) return false;
    m_data = data;
    m_capacity = grown;
    return true;
}

bool ByteAccumulator::Append(const void* data, size_t length)
{
    if (length == 0) return true;
    // Comparing with the remaining room first keeps m_used + length from overflowing.
    if (length > m_limit - m_used || !Reserve(m_used + length)) return false;
    std::memcpy(m_data + m_used, data, length);
    m_used += length;
    return true;
}

void ByteAccumulator::Consume(size_t count)
{
    if (count >= m_used) {
        m_used = 0;
        return;
    }
    std::memmove(m_data, m_data + count, m_used - count);
    m_used -= count;
}

void ByteAccumulator::Shrink(size_t keep)
{
    // realloc to 0 bytes may free the block, so a keep of 0 is refused.
    if (m_capacity <= keep || m_used > keep || keep == 0) return;
    auto* data = static_cast<unsigned char*>(std::realloc(m_data, keep));
    if (!data) return;
    m_data = data;
    m_capacity = keep;
}

}  // namespace mem
