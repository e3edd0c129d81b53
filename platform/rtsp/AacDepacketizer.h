// RFC 3640 (MPEG4-GENERIC) payloads to access units without their AU headers.
#pragma once

#include "platform/rtsp/Depacketizer.h"

namespace transport {

struct AacHeaderLayout {
    unsigned sizeLength = 13;  // AAC-hbr; AAC-lbr has 6/2/2
    unsigned indexLength = 3;
    unsigned indexDeltaLength = 3;
    unsigned ctsDeltaLength = 0;
    unsigned dtsDeltaLength = 0;
    bool randomAccessIndication = false;
    unsigned streamStateIndication = 0;
    unsigned auxiliaryDataSizeLength = 0;
};

class AacDepacketizer : public Depacketizer {
public:
    explicit AacDepacketizer(const AacHeaderLayout& layout) : layout_(layout) {}
    std::optional<ParsedPayload> Parse(const RtpPacketView& packet) override;

private:
    AacHeaderLayout layout_;
};

}  // namespace transport
