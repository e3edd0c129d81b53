/*
 * Packs bytes into printable characters and back, three bytes to four characters. The text carries
 * no byte count: the encoder fills a short last group with spaces, which decode as zero bytes, so
 * the caller has to know the real length.
 */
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
        // Bytes 0x43 0x61 0x74 split into 16, 54, 5 and 52, which are written as "0V%T".
        output[written++] = SixBitChar(b0 >> 2);
        output[written++] = SixBitChar(((b0 & 3) << 4) | (b1 >> 4));
        output[written++] = left > 1 ? SixBitChar(((b1 & 15) << 2) | (b2 >> 6)) : ' ';
        output[written++] = left > 2 ? SixBitChar(b2) : ' ';
    }
    return written;
}

size_t SixBitDecode(const char* text, size_t length, uint8_t* output, size_t capacity)
{
    if (capacity == 0 || length < 4) return 0;
    size_t written = 0;
    size_t groups = 0;
    for (size_t at = 0; at + 4 <= length && written < capacity; at += 4, ++groups) {
        const auto value = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(text[at + i]) - 0x20u) & 0xFFu; };
        const unsigned p = value(0), q = value(1), r = value(2), s = value(3);
        // The casts drop the bits shifted past the byte, which belong to the byte before.
        output[written++] = static_cast<uint8_t>((p << 2) | (q >> 4));
        if (written < capacity) output[written++] = static_cast<uint8_t>((q << 4) | (r >> 2));
        if (written < capacity) output[written++] = static_cast<uint8_t>(s | (r << 6));
    }
    // A last group cut short by the capacity still counts, so 8 characters into 5 bytes return 5.
    return groups * 3 < capacity ? groups * 3 : capacity;
}

bool IsSixBitText(const std::string& text)
{
    // An empty text passes.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x5F) return false;
    return true;
}
