// The fixed RTP header (RFC 3550 section 5.1) and the payload it frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace transport {

struct RtpPacketView {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;  // after CSRCs and the header extension, padding removed
    size_t payloadSize = 0;
};

// Parses the header; nullopt when the version is not 2 or a length runs past the packet.
std::optional<RtpPacketView> ParseRtpPacket(const uint8_t* data, size_t size);

}  // namespace transport
