// libFuzzer target: RTSP message parsing and the header values the client acts on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtsp/AuthChallenge.h"
#include "platform/rtsp/RtspHeaders.h"
#include "platform/rtsp/RtspText.h"

// Takes the same bytes through two separate passes: the header-end search with its Content-Length
// lookup, then the whole-message parser and the value parsers. Results are dropped, so a finding
// shows only as a crash, hang or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    size_t headerLength = 0;
    if (transport::FindRtspHeaderEnd(text, size, headerLength) == transport::RtspHeaderEnd::kFound) {
        size_t contentLength = 0;
        transport::FindContentLength(text, headerLength, contentLength);
    }
    auto message = transport::ParseRtspMessage(text, size);
    if (!message) return 0;
    // The name is ignored: each value goes to all four parsers, so an input needs no matching
    // header name to reach them.
    for (const auto& [name, value] : message->headers) {
        transport::ParseSessionHeader(value);
        transport::ParseTransportHeader(value);
        transport::ParseRtpInfo(value);
        transport::ParseNptRangeStart(value);
    }
    transport::ChooseAuthChallenge(message->Headers("WWW-Authenticate"));
    return 0;
}
