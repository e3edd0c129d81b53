// libFuzzer target: the HEVC parameter-set and slice-header reader on arbitrary bytes. The first
// byte picks the unit kind; a fixed PPS and SPS stand ready for the slice headers.
#include <cstddef>
#include <cstdint>

#include "rtsp/H265BitstreamParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t* unit = data + 1;
    uint32_t length = static_cast<uint32_t>(size - 1);
    H265BitstreamParser parser;
    // x265, 1920x1080, and its PPS (tests/data/parameter_sets.txt).
    static const uint8_t kSps[] = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                                   0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x78, 0xa0, 0x03, 0xc0, 0x80,
                                   0x10, 0xe5, 0x96, 0x56, 0x69, 0x24, 0xca, 0xf0, 0x16, 0x80, 0x80,
                                   0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0c, 0x84};
    static const uint8_t kPps[] = {0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40};
    switch (data[0] % 4) {
        case 0:
            parser.ParseVps(unit, length);
            break;
        case 1:
            parser.ParseSps(unit, length);
            break;
        case 2:
            parser.ParsePps(unit, length);
            break;
        default: {
            parser.ParseSps(kSps, sizeof(kSps));
            parser.ParsePps(kPps, sizeof(kPps));
            H265SliceHeader header;
            parser.ParseSliceHeader(unit, length, data[0] >> 2, header);
            break;
        }
    }
    (void)parser.GetWidth();
    return 0;
}
