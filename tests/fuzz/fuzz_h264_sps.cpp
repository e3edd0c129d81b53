// libFuzzer target: the H.264 SPS reader and frame walk on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "rtsp/H264BitstreamParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    H264BitstreamParser parser;
    parser.ParseSps(data, static_cast<uint32_t>(size));
    uint32_t sliceType = 0;
    parser.ParseFrame(data, static_cast<uint32_t>(size), sliceType);
    (void)parser.GetWidth();
    (void)parser.GetHeight();
    return 0;
}
