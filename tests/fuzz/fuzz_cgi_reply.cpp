// libFuzzer target: a camera's CGI reply body as the device reads it: the key=value map, the
// "Error" rule, the reply text up to its first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/CgiReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* body = reinterpret_cast<const char*>(data);
    const std::string text = ReplyText(body, size);
    if (text.size() > size) std::abort();
    const bool error = ReplyContainsError(body, size);
    if (error != (text.find("Error") != std::string::npos)) std::abort();
    size_t entries = 0;
    ParseConfigReply(body, size, [&](CgiReplyMap& map) {
        entries = map.size();
        for (const auto& [key, value] : map)
            if (key.find('\n') != std::string::npos || value.find('\r') != std::string::npos) std::abort();
    });
    std::vector<std::string> pieces;
    SplitLines(text, '&', pieces);
    if (entries > size) std::abort();
    for (const std::string& piece : pieces) UrlEncode(piece);
    return 0;
}
