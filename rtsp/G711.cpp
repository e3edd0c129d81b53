/*
 * Encodes 16-bit samples to mu-law and A-law by computing sign, exponent and mantissa, and maps
 * A-law to mu-law through a table built at compile time. The buffer functions run the same
 * conversions from the front to the back, which is what allows output over the input.
 */
#include "rtsp/G711.h"

#include <cstring>

namespace {

// Lifts even a magnitude of 0 to 8 bits, so that BitLength minus 8 starts at exponent 0.
constexpr int32_t kMuLawBias = 132;
// Keeps the magnitude within 15 bits and the exponent at 7 or less. Unclipped, 32767 + 132 = 32899
// needs 16 bits, and exponent 8 would run into the sign bit.
constexpr int32_t kMuLawClip = 0x7F00;

// Bits needed for value (value > 0).
int BitLength(uint32_t value)
{
    int bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

struct ALawToMuLawTable {
    uint8_t code[256] = {};
    constexpr ALawToMuLawTable()
    {
        for (int a = 0; a < 256; ++a) {
            uint32_t sign = a & 0x80;
            // Undoes the inversion of alternate bits in A-law, so that v rises with the magnitude.
            // For 0xD5, v is 0 and t is 1, and with the sign the result is 0xFE.
            uint32_t v = (a & 0x7F) ^ 0x55;
            uint32_t t = 0;
            if (v <= 7)
                t = 2 * v + 1;
            else if (v <= 23)
                t = v + 8;
            else if (v <= 31)
                t = v / 2 + 20;
            else if (v <= 44)
                t = v + 4;
            else if (v <= 46)
                t = v + 3;
            else if (v <= 62)
                t = v + 2;
            else if (v <= 78)
                t = v + 1;
            else
                t = v;
            code[a] = static_cast<uint8_t>(sign ^ t ^ 0x7F);
        }
    }
};

constexpr ALawToMuLawTable kALawToMuLaw;

// Reads sample i of a buffer that may be overwritten byte by byte behind the reading position.
inline int16_t SampleAt(const int16_t* samples, uint32_t i)
{
    int16_t sample;
    // Copying bytes avoids reading an int16_t from storage that may have been written as uint8_t.
    std::memcpy(&sample, reinterpret_cast<const uint8_t*>(samples) + 2 * i, sizeof sample);
    return sample;
}

}  // namespace

uint8_t LinearToMuLaw(int16_t sample)
{
    int32_t x = sample;
    uint32_t sign = x < 0 ? 0x80 : 0;
    // The extra -1 maps -32768 to 32767 and -1 to 0, so both signs cover the same range.
    int32_t magnitude = (x < 0 ? -x - 1 : x) + kMuLawBias;
    if (magnitude > kMuLawClip) magnitude = kMuLawClip;
    int exponent = BitLength(static_cast<uint32_t>(magnitude)) - 8;
    if (exponent < 0) exponent = 0;
    // The four bits below the leading one. Sample 1000 gives 1132, which has 11 bits: exponent 3,
    // mantissa 1, and 0x31 inverted is 0xCE.
    uint32_t mantissa = (static_cast<uint32_t>(magnitude) >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | static_cast<uint32_t>(exponent) << 4 | mantissa));
}

uint8_t LinearToALaw(int16_t sample)
{
    int32_t x = sample;
    uint32_t sign = x >= 0 ? 0x80 : 0;
    uint32_t m = static_cast<uint32_t>(x < 0 ? -x - 1 : x) >> 4;
    uint32_t code;
    // The lowest 16 steps are linear and keep exponent 0.
    if (m <= 15) {
        code = m;
    } else {
        uint32_t exponent = 1;
        // Halves m until it lies in 16 to 31. Sample 1000 gives m = 62, then 31 with exponent 2:
        // code 0x2F, with the sign 0xAF, and after the XOR 0xFA.
        while (m > 31) {
            m >>= 1;
            ++exponent;
        }
        code = (exponent << 4) + (m - 16);
    }
    return static_cast<uint8_t>((code | sign) ^ 0x55);
}

uint32_t Linear16ToMuLawBuffer(uint8_t* out, const int16_t* samples, uint32_t byteCount)
{
    // An odd last byte is ignored.
    uint32_t count = byteCount / 2;
    for (uint32_t i = 0; i < count; ++i) out[i] = LinearToMuLaw(SampleAt(samples, i));
    return count;
}

uint32_t Linear16ToALawBuffer(uint8_t* out, const int16_t* samples, uint32_t byteCount)
{
    uint32_t count = byteCount / 2;
    for (uint32_t i = 0; i < count; ++i) out[i] = LinearToALaw(SampleAt(samples, i));
    return count;
}

uint8_t ALawToMuLaw(uint8_t alaw) { return kALawToMuLaw.code[alaw]; }

uint32_t ALawToMuLawBuffer(uint8_t* out, const uint8_t* in, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) out[i] = kALawToMuLaw.code[in[i]];
    return count;
}
