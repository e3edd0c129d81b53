// RFC 7798 payloads to H.265 NAL units without start codes.
#pragma once

#include "platform/rtsp/Depacketizer.h"

namespace transport {

class H265Depacketizer : public Depacketizer {
public:
    // donPresent: sprop-max-don-diff > 0, so aggregation and fragmentation units carry DON fields.
    explicit H265Depacketizer(bool donPresent = false) : donPresent_(donPresent) {}
    std::optional<ParsedPayload> Parse(const RtpPacketView& packet) override;

private:
    bool donPresent_;
};

}  // namespace transport
