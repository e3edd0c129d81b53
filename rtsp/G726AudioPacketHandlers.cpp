#include "rtsp/G726AudioPacketHandlers.h"

namespace {

constexpr uint32_t kG726FormatCode = 5;

// A group holds a whole number of code words and bytes: 1 byte of four 2-bit or two 4-bit
// words, 3 bytes of eight 3-bit words, 5 bytes of eight 5-bit words.
uint32_t GroupBytes(uint32_t bits) { return (bits == 3 || bits == 5) ? bits : 1; }

// The group read big-endian with c0 at the top, written little-endian with c0 at the bottom.
void RepackGroup(uint8_t* group, uint32_t bytes, uint32_t bits)
{
    uint64_t in = 0;
    for (uint32_t i = 0; i < bytes; ++i) in = (in << 8) | group[i];
    const uint32_t words = bytes * 8 / bits;
    const uint64_t mask = (uint64_t(1) << bits) - 1;
    uint64_t out = 0;
    for (uint32_t i = 0; i < words; ++i) out |= ((in >> (bytes * 8 - bits * (i + 1))) & mask) << (bits * i);
    for (uint32_t i = 0; i < bytes; ++i) group[i] = static_cast<uint8_t>(out >> (8 * i));
}

// The one-byte groups (16 and 32 kbit/s) through a table.
struct ByteRepackTable {
    uint8_t value[256] = {};
    explicit ByteRepackTable(uint32_t bits)
    {
        for (uint32_t b = 0; b < 256; ++b) {
            uint8_t byte = static_cast<uint8_t>(b);
            RepackGroup(&byte, 1, bits);
            value[b] = byte;
        }
    }
};

}  // namespace

void RepackG726(uint8_t* data, uint32_t size, uint32_t bits)
{
    const uint32_t bytes = GroupBytes(bits);
    if (bytes == 1) {
        static const ByteRepackTable kTwoBit(2);
        static const ByteRepackTable kFourBit(4);
        const uint8_t* table = bits == 2 ? kTwoBit.value : kFourBit.value;
        for (uint32_t i = 0; i < size; ++i) data[i] = table[data[i]];
        return;
    }
    for (uint32_t i = 0; i + bytes <= size; i += bytes) RepackGroup(data + i, bytes, bits);
}

G726AudioPacketHandler::G726AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, const char* description,
                                               uint32_t bitsPerCodeWord, bool repack)
    : AudioMediaSessionPacketHandler(audioBuffer, description, kG726FormatCode, true),
      bitsPerCodeWord_(bitsPerCodeWord),
      repack_(repack)
{
}

uint32_t G726AudioPacketHandler::ProcessFrame(uint32_t size, uint64_t)
{
    uint32_t usable = 0;
    uint8_t* data = PieceData(size, usable);
    if (!data) return usable;
    bitRate_ = bitsPerCodeWord_ * 8000;
    UpdateBufferSize(static_cast<int32_t>(static_cast<uint64_t>(size) * 8 / bitsPerCodeWord_));
    if (usable == 0) return 0;
    if (repack_) RepackG726(data, usable, bitsPerCodeWord_);
    return usable;
}
