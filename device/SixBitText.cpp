#include "device/SixBitText.h"

namespace {

char SixBitChar(unsigned value) { return static_cast<char>(0x20 + (value & 0x3F)); }

}  // namespace

size_t SixBitEncode(const uint8_t* bytes, size_t count, char* output, size_t capacity)
{
    if (count == 0 || capacity < 4) return 0;
    size_t written = 0;
    for (size_t at = 0; at < count && capacity - written >= 4; at += 3) {
        const size_t left = count - at;
        const unsigned b0 = bytes[at];
        const unsigned b1 = left > 1 ? bytes[at + 1] : 0;
        const unsigned b2 = left > 2 ? bytes[at + 2] : 0;
        output[written++] = SixBitChar(b0 >> 2);
        output[written++] = SixBitChar(((b0 & 3) << 4) | (b1 >> 4));
        output[written++] = left > 1 ? SixBitChar(((b1 & 15) << 2) | (b2 >> 6)) : ' ';
        output[written++] = left > 2 ? SixBitChar(b2) : ' ';
    }
    return written;
}
