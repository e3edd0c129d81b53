// Session descriptions (RFC 4566) as an RTSP client needs them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace transport {

struct SdpMedia {
    std::string medium;        // "video", "audio", "application", ...
    unsigned port = 0;
    std::string protocol;      // "RTP/AVP"
    std::vector<unsigned> formats;
    // For the first payload format: rtpmap values; codec in upper case, static types mapped.
    unsigned payloadType = 0;
    std::string codecName;
    unsigned clockRate = 0;
    unsigned channels = 1;
    std::map<std::string, std::string> fmtp;  // keys in lower case
    std::string fmtpConfig;                   // "config" as sent
    std::string control;
    std::string direction;     // "sendonly", "recvonly", "sendrecv", "inactive" or empty
    std::optional<double> rangeStart;
    std::string lines;         // the media's own lines, "\r\n" after each
};

struct SdpDescription {
    std::string sessionName;
    std::string control;
    std::optional<double> rangeStart;
    std::vector<SdpMedia> media;
};

// nullopt when the text has no "v=" line; lines that are not "x=..." are skipped.
std::optional<SdpDescription> ParseSdp(const std::string& text);

// RFC 3551 tables 4 and 5: name, clock rate and channels of a static payload type.
bool StaticPayloadType(unsigned payloadType, std::string& name, unsigned& clockRate, unsigned& channels);

}  // namespace transport
