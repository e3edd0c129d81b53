// G.726 frame handlers: most cameras pack code words most significant first (the AAL2 order); the
// server expects the packing of RFC 3551 §4.5.4 (the first code word in the low bits of the first
// byte). A camera that already packs per RFC 3551 has its code words delivered unchanged.
#pragma once

#include <cstdint>

#include "rtsp/MediaSessionPacketHandler.h"

// Repacks size bytes in place from most-significant-first to least-significant-first order,
// group by group (1, 3, 1 or 5 bytes for 2, 3, 4 or 5 bits per code word); a partial group at the
// end is left as it is.
void RepackG726(uint8_t* data, uint32_t size, uint32_t bitsPerCodeWord);

class G726AudioPacketHandler : public AudioMediaSessionPacketHandler {
public:
    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;

protected:
    // repack: the camera packs most significant first (rewrite each piece); false for a camera
    // that packs per RFC 3551 already.
    G726AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, const char* description,
                           uint32_t bitsPerCodeWord, bool repack);

private:
    uint32_t bitsPerCodeWord_;
    bool repack_;
};

class G726_16AudioPacketHandler : public G726AudioPacketHandler {
public:
    explicit G726_16AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, bool repack = true)
        : G726AudioPacketHandler(audioBuffer, "Generic G726-16 audio", 2, repack)
    {
    }
};

class G726_24AudioPacketHandler : public G726AudioPacketHandler {
public:
    explicit G726_24AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, bool repack = true)
        : G726AudioPacketHandler(audioBuffer, "G726-24", 3, repack)
    {
    }
};

class G726_32AudioPacketHandler : public G726AudioPacketHandler {
public:
    explicit G726_32AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, bool repack = true)
        : G726AudioPacketHandler(audioBuffer, "G726-32", 4, repack)
    {
    }
};

class G726_40AudioPacketHandler : public G726AudioPacketHandler {
public:
    explicit G726_40AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, bool repack = true)
        : G726AudioPacketHandler(audioBuffer, "G726-40", 5, repack)
    {
    }
};
