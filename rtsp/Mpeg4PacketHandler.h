// MPEG-4 Visual (ISO/IEC 14496-2) frame handler: each piece is one frame of the elementary
// stream (RFC 6416), a VOP possibly behind configuration headers. The decoder configuration is
// kept and put in front of I-VOPs that arrive without it.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/MediaSessionPacketHandler.h"

class Mpeg4PacketHandler : public VideoMediaSessionPacketHandler {
public:
    explicit Mpeg4PacketHandler(QMRTSP::IMediaBuffer* videoBuffer);

    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;
    uint32_t InitialBufferSize(uint32_t width, uint32_t height) override;
    // vop_coding_type (the top two bits of the byte after the VOP start code) plus 1.
    uint8_t SliceTypeToFrameType(uint32_t vopByte) override;

    // The SDP fmtp "config": hex digits, high nibble first; an odd last digit is ignored.
    void SetConfig(const char* hex, uint32_t length);
    // The configuration becomes a copy of the first n bytes of the video buffer.
    void CaptureConfig(uint32_t n);
    // Index just past the last user-data start code 00 00 01 B2 ending at n or before it; 0 when
    // there is none.
    uint32_t FindLastUserData(uint32_t n);

    const std::vector<uint8_t>& Config() const { return config_; }

private:
    uint32_t HandlePiece(uint8_t* piece, uint32_t size);
    // Puts the configuration in front of the piece; false when the buffer cannot hold both.
    bool PrefixConfig(uint32_t& length);
    uint32_t Deliver(uint32_t length);
    void UpdatePictureFormat(const uint8_t* frame, uint32_t length);

    std::vector<uint8_t> config_;
    std::vector<uint8_t> scratch_;  // holds the piece while the buffer grows
};
