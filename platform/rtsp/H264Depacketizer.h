// RFC 6184 payloads to H.264 NAL units without start codes.
#pragma once

#include "platform/rtsp/Depacketizer.h"

namespace transport {

class H264Depacketizer : public Depacketizer {
public:
    std::optional<ParsedPayload> Parse(const RtpPacketView& packet) override;
};

}  // namespace transport
