// L16 (RFC 3551 §4.5.11) and G.711 (§4.5.14) frame handlers: the server receives 8-bit mu-law,
// so L16 and A-law pieces are converted in place.
#pragma once

#include <cstdint>

#include "rtsp/MediaSessionPacketHandler.h"

class L16AudioPacketHandler : public AudioMediaSessionPacketHandler {
public:
    explicit L16AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer);

    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;
};

// "PCMU" pieces pass as they are; "PCMA" (aLaw true) pieces are converted to mu-law.
class PcmMuLawAudioPacketHandler : public AudioMediaSessionPacketHandler {
public:
    PcmMuLawAudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, bool aLaw);

    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;
    bool IsALaw() const { return aLaw_ != 0; }

private:
    uint8_t aLaw_;
};
