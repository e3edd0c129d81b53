// RTCP packets a receiver reads and writes (RFC 3550 section 6): sender reports and BYE in,
// receiver reports with a CNAME out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtsp/TransportRtpSource.h"

namespace transport {

struct SenderReportInfo {
    uint32_t ssrc = 0;
    uint32_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimestamp = 0;
};

struct RtcpCompound {
    std::vector<SenderReportInfo> senderReports;
    std::vector<uint32_t> byeSsrcs;
};

// Walks a compound packet; nullopt when the first packet's header is malformed. A later
// malformed packet ends the walk with what came before it.
std::optional<RtcpCompound> ParseRtcpCompound(const uint8_t* data, size_t size);

// RR with one report block (none when block is null), then SDES with the CNAME.
std::vector<uint8_t> BuildReceiverReport(uint32_t reporterSsrc, const ReceptionReport* block, uint32_t lastSr,
                                         uint32_t delaySinceLastSr, const std::string& cname);

}  // namespace transport
