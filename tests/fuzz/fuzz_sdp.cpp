// libFuzzer target: session descriptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtsp/Sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    transport::ParseSdp(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
