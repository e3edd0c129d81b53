// A malloc-backed byte buffer that collects received chunks until a parser has consumed them:
// append at the end, consume from the front, capacity bounded by a limit.
#pragma once

#include <cstddef>

namespace mem {

class ByteAccumulator {
public:
    // Allocates initialCapacity bytes (none when that fails); never grows beyond limit.
    ByteAccumulator(size_t initialCapacity, size_t limit);
    ByteAccumulator(const ByteAccumulator&) = delete;
    ByteAccumulator& operator=(const ByteAccumulator&) = delete;
    ~ByteAccumulator();

    // Appends all length bytes, growing as needed; false, keeping what is held and taking none
    // of the bytes, when the limit or the allocator refuses.
    bool Append(const void* data, size_t length);
    // Drops count bytes from the front and moves the rest there.
    void Consume(size_t count);
    void Clear() { m_used = 0; }
    // Gives back memory beyond keep bytes once the held bytes fit in it.
    void Shrink(size_t keep);

    const unsigned char* Data() const { return m_data; }
    size_t Size() const { return m_used; }
    size_t Capacity() const { return m_capacity; }
    size_t Limit() const { return m_limit; }

private:
    bool Reserve(size_t needed);

    unsigned char* m_data = nullptr;
    size_t m_used = 0;
    size_t m_capacity = 0;
    size_t m_limit;
};

}  // namespace mem
