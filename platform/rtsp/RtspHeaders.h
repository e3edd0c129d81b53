// Parsers of the RTSP header values the client acts on (RFC 2326 section 12): Session,
// Transport, RTP-Info and Range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace transport {

struct SessionHeader {
    std::string id;
    unsigned timeoutSeconds = 0;  // 0 when the server announced none
};
// "id[;timeout=n]" (section 12.37).
std::optional<SessionHeader> ParseSessionHeader(const std::string& value);

struct TransportHeader {
    bool tcp = false;
    bool multicast = false;
    int interleavedRtp = -1, interleavedRtcp = -1;
    int serverRtpPort = -1, serverRtcpPort = -1;
    int clientRtpPort = -1, clientRtcpPort = -1;
    std::optional<uint32_t> ssrc;
    std::string source;  // "source=" address, empty when absent
};
// The first transport spec of a reply's Transport header (section 12.39).
TransportHeader ParseTransportHeader(const std::string& value);

struct RtpInfoEntry {
    std::string url;
    std::optional<uint16_t> seq;
    std::optional<uint32_t> rtptime;
};
// "url=...;seq=n;rtptime=n, url=..." (section 12.33).
std::vector<RtpInfoEntry> ParseRtpInfo(const std::string& value);

// Start of an "npt=" range in seconds ("now" counts as 0); nullopt for other forms.
std::optional<double> ParseNptRangeStart(const std::string& value);

}  // namespace transport
