// AAC frame handler: each piece is one access unit without its RTP AU headers; the server
// expects the AU-header section of RFC 3640 §3.2.1 (13-bit AU-size, 3-bit AU-Index) back.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/MediaSessionPacketHandler.h"

class AACAudioPacketHandler : public AudioMediaSessionPacketHandler {
public:
    explicit AACAudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer);

    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;

private:
    std::vector<uint8_t> scratch_;  // holds the piece while the buffer grows
};
