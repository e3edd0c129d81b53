// libFuzzer target: the RTSP header values the client acts on, each given the raw value (no
// message around it): the first byte picks Transport, RTP-Info, Session or Range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rtsp/RtspHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        const transport::TransportHeader header = transport::ParseTransportHeader(value);
        if (header.source.size() > value.size()) std::abort();
        break;
    }
    case 1:
        for (const transport::RtpInfoEntry& entry : transport::ParseRtpInfo(value))
            if (entry.url.size() > value.size()) std::abort();
        break;
    case 2:
        if (auto session = transport::ParseSessionHeader(value))
            if (session->id.size() > value.size()) std::abort();
        break;
    default:
        transport::ParseNptRangeStart(value);
        break;
    }
    return 0;
}
