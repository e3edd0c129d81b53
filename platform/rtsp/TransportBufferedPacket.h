// One received RTP packet's bytes, filled by a socket read or by appendData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rtsp/AddrInfo.h"

namespace transport {

class TransportBufferedPacket {
public:
    static constexpr size_t kDefaultCapacity = 65536 + 16;

    explicit TransportBufferedPacket(size_t capacity = kDefaultCapacity) : bytes_(capacity) {}

    void Reset()
    {
        size_ = 0;
        from_ = AddrInfo{};
    }
    // Appends when the bytes fit in the room left; returns whether they did.
    bool appendData(const uint8_t* bytes, unsigned length);

    size_t Capacity() const { return bytes_.size(); }
    size_t DataSize() const { return size_; }
    size_t FreeRoom() const { return bytes_.size() - size_; }
    const uint8_t* Data() const { return bytes_.data(); }
    // For a socket read straight into the packet: the room, then the count read.
    uint8_t* WritePointer() { return bytes_.data() + size_; }
    void Commit(size_t length) { size_ += length <= FreeRoom() ? length : FreeRoom(); }

    AddrInfo& From() { return from_; }
    void Swap(TransportBufferedPacket& other)
    {
        bytes_.swap(other.bytes_);
        std::swap(size_, other.size_);
        std::swap(from_, other.from_);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
    AddrInfo from_;
};

}  // namespace transport
