// Builds H.264/H.265 syntax for tests: u(n), ue(v), se(v), then the bytes of a NAL unit with
// emulation-prevention bytes inserted.
#pragma once

#include <cstdint>
#include <vector>

class BitWriter {
public:
    BitWriter& U(unsigned n, uint64_t value)
    {
        for (unsigned i = n; i-- > 0;) bits_.push_back((value >> i) & 1);
        return *this;
    }
    BitWriter& Flag(bool value) { return U(1, value); }
    BitWriter& UE(uint32_t value)
    {
        uint64_t code = uint64_t(value) + 1;
        unsigned length = 0;
        while ((code >> length) > 1) ++length;
        U(length, 0);
        return U(length + 1, code);
    }
    BitWriter& SE(int32_t value)
    {
        return UE(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t(value)));
    }
    // rbsp_trailing_bits().
    BitWriter& Trailing()
    {
        U(1, 1);
        while (bits_.size() % 8) bits_.push_back(0);
        return *this;
    }
    size_t BitCount() const { return bits_.size(); }

    // The bytes (zero-padded to a byte), with 03 inserted after each 00 00 followed by 00 to 03.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> raw((bits_.size() + 7) / 8);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) raw[i / 8] |= uint8_t(0x80 >> (i % 8));
        std::vector<uint8_t> out;
        unsigned zeros = 0;
        for (uint8_t byte : raw) {
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};
