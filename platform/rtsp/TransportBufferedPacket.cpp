#include "platform/rtsp/TransportBufferedPacket.h"

#include <cstring>

namespace transport {

bool TransportBufferedPacket::appendData(const uint8_t* bytes, unsigned length)
{
    if (!bytes || length > FreeRoom()) return false;
    std::memcpy(bytes_.data() + size_, bytes, length);
    size_ += length;
    return true;
}

}  // namespace transport
