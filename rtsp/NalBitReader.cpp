/*
 * Serves bits, highest first, from one byte at a time; Fetch drops emulation-prevention bytes, so
 * the bit-level methods never see them. Reading past the end sets failed_, which stays set until
 * Init, so a caller can read several fields and check Failed once.
 */
#include "rtsp/NalBitReader.h"

void H264BitReader::Init(const uint8_t* data, uint32_t size)
{
    data_ = data;
    size_ = data ? size : 0;
    current_ = 0;
    bitsLeft_ = 0;
    // Starting with nonzero bytes keeps a leading 03 from looking as if it followed two zeros.
    window_ = 0xFFFFFF;
    position_ = 0;
    failed_ = false;
}

// The next byte, shifted into the window of the last three; 0 at the end.
uint32_t H264BitReader::FetchRaw()
{
    if (position_ >= size_) {
        failed_ = true;
        return 0;
    }
    uint32_t byte = data_[position_++];
    window_ = (byte << 16) | (window_ >> 8);
    return byte;
}

// H.264 7.4.1 / H.265 7.4.2: a 03 that follows 00 00 is an emulation-prevention byte.
uint32_t H264BitReader::Fetch()
{
    uint32_t byte = FetchRaw();
    // The newest byte sits on top, so 00 00 03 appears as 0x030000.
    if (window_ == 0x030000) byte = FetchRaw();
    return byte;
}

uint32_t H264BitReader::ReadBits(unsigned n)
{
    uint64_t value = 0;
    while (n > 0) {
        if (bitsLeft_ == 0) {
            current_ = Fetch();
            bitsLeft_ = 8;
        }
        unsigned take = n < bitsLeft_ ? n : bitsLeft_;
        bitsLeft_ -= take;
        value = (value << take) | ((current_ >> bitsLeft_) & ((1u << take) - 1));
        n -= take;
    }
    return static_cast<uint32_t>(value);
}

uint32_t H264BitReader::ReadBit()
{
    if (bitsLeft_ == 0) {
        current_ = Fetch();
        bitsLeft_ = 8;
    }
    --bitsLeft_;
    return (current_ >> bitsLeft_) & 1;
}

void H264BitReader::SkipBits(unsigned n)
{
    while (n > 32) {
        ReadBits(32);
        n -= 32;
    }
    ReadBits(n);
}

uint32_t H264BitReader::ReadUE()
{
    unsigned zeros = 0;
    while (ReadBit() == 0) {
        // Data past the end reads as zeros, so without this limit the loop would not stop.
        if (++zeros == 33) {
            failed_ = true;
            return ReadBits(32) - 1;
        }
    }
    if (zeros == 0) return 0;
    if (zeros > 31) failed_ = true;
    uint32_t prefix = zeros < 32 ? (1u << zeros) - 1 : 0xFFFFFFFFu;
    // The bits 00101 have two leading zeros, so the prefix is 3, the last two bits add 1, and the
    // result is 4.
    return ReadBits(zeros) + prefix;
}

int32_t H264BitReader::ReadSE()
{
    uint32_t k = ReadUE();
    // Odd codes are positive and even ones negative: 3 gives 2 and 4 gives -2.
    uint32_t magnitude = (k + 1) / 2;
    return static_cast<int32_t>((k & 1) ? magnitude : 0u - magnitude);
}
