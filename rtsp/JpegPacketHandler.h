// JPEG frame handler: each piece is one complete JFIF image (rebuilt from its RFC 2435 payload),
// delivered as it comes, every one a key frame.
#pragma once

#include <cstdint>

#include "rtsp/MediaSessionPacketHandler.h"

class JpegPacketHandler : public VideoMediaSessionPacketHandler {
public:
    explicit JpegPacketHandler(QMRTSP::IMediaBuffer* videoBuffer);

    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;
    uint32_t InitialBufferSize(uint32_t width, uint32_t height) override;
    uint8_t GetFrameType() override { return kFrameTypeI; }
    uint8_t SliceTypeToFrameType(uint32_t) override { return kFrameTypeI; }

private:
    void UpdatePictureSize(const uint8_t* image, uint32_t size);
};
