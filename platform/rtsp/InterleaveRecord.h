// What a transport needs to route a subsession's packets: its channel ids and the objects that
// take its RTP and RTCP packets. The subsession clears the pointers when it closes.
#pragma once

#include <cstdint>

namespace transport {

class TransportRtpSource;
class TransportRTCPInstance;

struct InterleaveRecord {
    uint16_t rtpChannel = 0;
    uint16_t rtcpChannel = 1;
    TransportRtpSource* rtpSource = nullptr;
    TransportRTCPInstance* rtcpInstance = nullptr;
};

}  // namespace transport
