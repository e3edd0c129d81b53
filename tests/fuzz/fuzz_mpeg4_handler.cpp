// MPEG-4 Visual pieces of any shape, with an SDP configuration taken from the input's head.
#include "PieceFeeder.h"
#include "rtsp/Mpeg4PacketHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MediaBuffer buffer(kVideoBufferConfig);
    Mpeg4PacketHandler handler(&buffer);
    if (size > 0) {
        const size_t config = data[0] % 96 < size - 1 ? data[0] % 96 : size - 1;
        handler.SetConfig(reinterpret_cast<const char*>(data + 1), static_cast<uint32_t>(config));
        data += 1 + config;
        size -= 1 + config;
    }
    FeedPieces(handler, buffer, data, size);
    return 0;
}
