// Bit reader over an H.264 or H.265 NAL unit, in place: emulation-prevention bytes are skipped
// as they are fetched and data past the end reads as zero bits.
#pragma once

#include <cstdint>

class H264BitReader {
public:
    H264BitReader() = default;
    H264BitReader(const uint8_t* data, uint32_t size) { Init(data, size); }

    void Init(const uint8_t* data, uint32_t size);

    // u(n), n at most 32.
    uint32_t ReadBits(unsigned n);
    // u(1).
    uint32_t ReadBit();
    // Consumes n bits of any count (reserved fields wider than 32 bits).
    void SkipBits(unsigned n);
    // ue(v) and se(v), clause 9.1.
    uint32_t ReadUE();
    int32_t ReadSE();

    // True once a bit beyond the data was asked for, or an Exp-Golomb code had more than 31
    // leading zero bits: what was read since is not to be trusted.
    bool Failed() const { return failed_; }

private:
    uint32_t FetchRaw();
    uint32_t Fetch();

    uint32_t current_ = 0;
    uint32_t bitsLeft_ = 0;
    uint32_t window_ = 0xFFFFFF;
    uint32_t size_ = 0;
    const uint8_t* data_ = nullptr;
    uint32_t position_ = 0;
    bool failed_ = false;
};

// The H.265 syntax is read with the same rules.
using H265BitReader = H264BitReader;
