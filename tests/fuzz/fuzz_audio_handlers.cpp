// Audio pieces of any shape through the handler the first byte picks.
#include <memory>

#include "PieceFeeder.h"
#include "rtsp/AACAudioPacketHandler.h"
#include "rtsp/G726AudioPacketHandlers.h"
#include "rtsp/PcmAudioPacketHandlers.h"

namespace {

// The remainder gives every byte value a handler: 13 % 8 = 5 picks G726_32AudioPacketHandler.
// PcmMuLawAudioPacketHandler takes two of the eight cases, one for each value of its flag.
std::unique_ptr<MediaSessionPacketHandler> MakeHandler(uint8_t which, QMRTSP::IMediaBuffer* buffer)
{
    switch (which % 8) {
        case 0: return std::make_unique<L16AudioPacketHandler>(buffer);
        case 1: return std::make_unique<PcmMuLawAudioPacketHandler>(buffer, false);
        case 2: return std::make_unique<PcmMuLawAudioPacketHandler>(buffer, true);
        case 3: return std::make_unique<G726_16AudioPacketHandler>(buffer);
        case 4: return std::make_unique<G726_24AudioPacketHandler>(buffer);
        case 5: return std::make_unique<G726_32AudioPacketHandler>(buffer);
        case 6: return std::make_unique<G726_40AudioPacketHandler>(buffer);
        default: return std::make_unique<AACAudioPacketHandler>(buffer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // Declared before the handler, which is given its address, so the buffer is destroyed after
    // it.
    MediaBuffer buffer(kAudioBufferConfig);
    auto handler = MakeHandler(data[0], &buffer);
    // The first byte is spent on the choice, so the length-prefixed pieces start at the second; a
    // one-byte input feeds none.
    FeedPieces(*handler, buffer, data + 1, size - 1);
    return 0;
}
