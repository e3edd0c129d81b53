// H.265 NAL units of any shape, with parameter sets from the SDP taken from the input's head.
#include "PieceFeeder.h"
#include "rtsp/H265PacketHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MediaBuffer buffer(kVideoBufferConfig);
    ipcam::H265PacketHandler handler(&buffer);
    if (size > 0) {
        const size_t sdp = data[0] % 64 < size - 1 ? data[0] % 64 : size - 1;
        handler.SetParameterSets(reinterpret_cast<const char*>(data + 1), static_cast<uint32_t>(sdp));
        data += 1 + sdp;
        size -= 1 + sdp;
    }
    FeedPieces(handler, buffer, data, size);
    return 0;
}
