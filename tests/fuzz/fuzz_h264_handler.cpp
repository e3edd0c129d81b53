// H.264 NAL units and byte-stream access units of any shape, with a "sprop-parameter-sets" value
// taken from the input's head, through the handler as the session driver feeds it.
#include "PieceFeeder.h"
#include "rtsp/H264PacketHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MediaBuffer buffer(kVideoBufferConfig);
    MediaBuffer userData(kUserdataBufferConfig);
    H264PacketHandler handler(&buffer);
    handler.AttachUserDataBuffer(&userData);
    if (size > 0) {
        const size_t sdp = data[0] % 96 < size - 1 ? data[0] % 96 : size - 1;
        handler.SetParameterSets(reinterpret_cast<const char*>(data + 1), static_cast<uint32_t>(sdp));
        data += 1 + sdp;
        size -= 1 + sdp;
    }
    FeedPieces(handler, buffer, data, size);
    return 0;
}
