// The tables an RFC 2435 receiver rebuilds JPEG headers from: the example quantisation tables
// of ITU-T T.81 Annex K.1 scaled by Q (RFC 2435 Appendix A) and the Huffman tables of Annex K.3.
#pragma once

#include <cstdint>

namespace transport::jpeg {

// Luma then chroma, each 64 entries in zig-zag order, for Q 1 to 99.
void MakeQuantTables(int q, uint8_t luma[64], uint8_t chroma[64]);

struct HuffmanTable {
    uint8_t tableClassAndId;  // Tc << 4 | Th
    const uint8_t* bits;      // 16 counts
    const uint8_t* values;
    unsigned valueCount;
};
extern const HuffmanTable kStandardHuffmanTables[4];

}  // namespace transport::jpeg
