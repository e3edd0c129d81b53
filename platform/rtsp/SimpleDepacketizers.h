// Formats whose payload needs no unwrapping: one payload per piece (RFC 3551 audio: PCMU,
// PCMA, L16, G.726), or the payloads of one timestamp joined up to the marker bit (RFC 6416
// MP4V-ES, metadata).
#pragma once

#include "platform/rtsp/Depacketizer.h"

namespace transport {

class PerPacketDepacketizer : public Depacketizer {
public:
    std::optional<ParsedPayload> Parse(const RtpPacketView& packet) override;
};

class MarkerJoinDepacketizer : public Depacketizer {
public:
    std::optional<ParsedPayload> Parse(const RtpPacketView& packet) override;
};

}  // namespace transport
