/*
 * Rebuilds JPEG images from RTP payloads that carry scan data without the usual file headers.
 * Parse reads the RTP headers of each packet and, at fragment offset 0, picks quantisation tables
 * and has BuildHeaders make the prefix; other fragments yield just their data and offset. Tables
 * sent in band are cached by Q, so packets must be parsed in arrival order for a later image that
 * sends none to find them. Finish is meant for the assembled image, which it closes with an end
 * marker.
 */
#include "platform/rtsp/JpegDepacketizer.h"

#include "platform/rtsp/JpegTables.h"

namespace transport {

namespace {

// RFC 2435 section 3.1: main header, 8 bytes.
//   type-specific(8) fragment offset(24) type(8) Q(8) width/8 (8) height/8 (8)
constexpr size_t kMainHeaderSize = 8;
// Section 3.1.7: restart marker header for types 64 to 127, 4 bytes.
//   restart interval(16) F(1) L(1) restart count(14)
constexpr size_t kRestartHeaderSize = 4;
// Types 64 to 127 are types 0 to 63 with a restart header added, so masking with kTypeMask gives
// the base type: 65 becomes 1.
constexpr uint8_t kRestartTypeFlag = 64;
constexpr uint8_t kTypeMask = 0x3F;
// Section 3.1.8: quantisation table header when Q >= 128, at fragment offset 0.
//   MBZ(8) precision(8) length(16), then the tables
constexpr size_t kQuantHeaderSize = 4;
constexpr uint8_t kInBandQ = 128;
constexpr unsigned kTableEntries = 64;

void Put16(std::vector<uint8_t>& out, unsigned v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

// Reads the tables back to back from the given pointer, so the caller must supply 64 or 128 bytes
// for each, as precision says. The bytes are copied, and the pointer need not outlive the call.
std::vector<uint8_t> JpegDepacketizer::BuildHeaders(unsigned type, unsigned width, unsigned height,
                                                    const uint8_t* tables, unsigned tableCount,
                                                    uint8_t precision, unsigned restartInterval)
{
    std::vector<uint8_t> h;
    h.reserve(700);
    h.insert(h.end(), {0xFF, 0xD8});  // SOI
    // APP0: "JFIF\0", version 1.1, no units, 1:1 density, no thumbnail.
    h.insert(h.end(), {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
                       0x01, 0x00, 0x00});
    const uint8_t* t = tables;
    for (unsigned i = 0; i < tableCount; ++i) {
        const bool wide = precision & (1u << i);
        const unsigned bytes = wide ? 2 * kTableEntries : kTableEntries;
        h.insert(h.end(), {0xFF, 0xDB});  // DQT
        // The segment length counts itself and the id byte but not the marker: 67 for an 8-bit
        // table, 131 for a 16-bit one.
        Put16(h, 3 + bytes);
        // High nibble 1 marks 16-bit entries; the low nibble is the table id that SOF0 refers to.
        h.push_back(uint8_t((wide ? 0x10 : 0x00) | i));
        h.insert(h.end(), t, t + bytes);
        t += bytes;
    }
    // SOF0: 8-bit samples, three components; Y sampled 2x1 (type 0) or 2x2 (type 1).
    h.insert(h.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    // SOF0 holds height before width, the reverse of the RTP header.
    Put16(h, height);
    Put16(h, width);
    // With a single table, chroma must share table 0, as a reference to an undefined table would
    // make the image undecodable.
    const uint8_t chromaTable = tableCount > 1 ? 1 : 0;
    h.insert(h.end(), {0x03, 0x01, uint8_t(type == 0 ? 0x21 : 0x22), 0x00, 0x02, 0x11, chromaTable, 0x03, 0x11,
                       chromaTable});
    for (const jpeg::HuffmanTable& table : jpeg::kStandardHuffmanTables) {
        h.insert(h.end(), {0xFF, 0xC4});  // DHT
        // Two length bytes, one class and id byte and 16 code counts come before the values.
        Put16(h, 2 + 1 + 16 + table.valueCount);
        h.push_back(table.tableClassAndId);
        h.insert(h.end(), table.bits, table.bits + 16);
        h.insert(h.end(), table.values, table.values + table.valueCount);
    }
    if (restartInterval) {
        h.insert(h.end(), {0xFF, 0xDD, 0x00, 0x04});  // DRI
        Put16(h, restartInterval);
    }
    // SOS: three components, tables 0/0, 1/1, 1/1, full spectral range.
    h.insert(h.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    return h;
}

std::optional<ParsedPayload> JpegDepacketizer::Parse(const RtpPacketView& packet)
{
    const uint8_t* p = packet.payload;
    const size_t size = packet.payloadSize;
    if (!p || size < kMainHeaderSize) return Drop("JPEG main header truncated");
    const uint32_t fragmentOffset = (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    const uint8_t type = p[4];
    const uint8_t q = p[5];
    // Sizes travel in units of 8 pixels: 240 gives 1920, and the largest possible value, 255,
    // gives 2040.
    const unsigned width = unsigned(p[6]) * 8;
    const unsigned height = unsigned(p[7]) * 8;
    size_t offset = kMainHeaderSize;
    unsigned restartInterval = 0;
    // This header must be stepped over in every fragment, not just the first, or its four bytes
    // would end up in the scan data.
    if (type >= kRestartTypeFlag && type < 128) {
        if (size < offset + kRestartHeaderSize) return Drop("JPEG restart header truncated");
        restartInterval = (unsigned(p[offset]) << 8) | p[offset + 1];
        offset += kRestartHeaderSize;
    }
    const uint8_t baseType = type & kTypeMask;
    if (type >= 128 || baseType > 1) return Drop("JPEG type not supported");
    if (q == 0) return Drop("JPEG Q 0");

    ParsedPayload out;
    // Only the first fragment needs tables and headers, so size and quantisation errors are
    // checked here alone.
    if (fragmentOffset == 0) {
        if (width == 0 || height == 0) return Drop("JPEG size 0");
        uint8_t scaled[2 * kTableEntries];
        const uint8_t* tables = scaled;
        uint8_t precision = 0;
        unsigned tableCount = 2;
        if (q >= kInBandQ) {
            if (size < offset + kQuantHeaderSize) return Drop("JPEG quantisation header truncated");
            // Bit i of precision set means that table i has 16-bit entries.
            precision = p[offset + 1];
            const size_t length = (size_t(p[offset + 2]) << 8) | p[offset + 3];
            offset += kQuantHeaderSize;
            if (length > size - offset) return Drop("JPEG quantisation tables run past the packet");
            // A length of 0 means that the sender relies on tables sent earlier for this Q;
            // without them the image can't be decoded, so the packet is dropped.
            if (length == 0) {
                auto it = cachedTables_.find(q);
                if (it == cachedTables_.end()) return Drop("JPEG tables for this Q not yet seen");
                precision = it->second.precision;
                tables = it->second.bytes.data();
                tableCount = unsigned(it->second.bytes.size() / kTableEntries);  // 8-bit tables
                if (precision) {
                    // Mixed entry sizes rule out a plain division, so the stored bytes are walked:
                    // precision 1 with 192 bytes is one table of 128 and one of 64, hence 2.
                    tableCount = 0;
                    for (size_t used = 0, i = 0; used < it->second.bytes.size(); ++i, ++tableCount)
                        used += (precision & (1u << i)) ? 2 * kTableEntries : kTableEntries;
                }
            } else {
                // Count the tables that the length holds: 64 or 128 bytes each by precision bit.
                size_t used = 0;
                tableCount = 0;
                // Stops at four tables, the most that JPEG table ids allow. The sum must then hit
                // the length exactly: with precision 0, length 128 gives two tables, while 100
                // overshoots to 128 and is dropped.
                while (used < length && tableCount < 4) {
                    used += (precision & (1u << tableCount)) ? 2 * kTableEntries : kTableEntries;
                    ++tableCount;
                }
                if (used != length || tableCount == 0) return Drop("JPEG quantisation table length odd");
                // Stored only after the length check, so a malformed header can't replace good
                // tables. Newer tables for the same Q overwrite the older ones.
                Tables& cache = cachedTables_[q];
                cache.bytes.assign(p + offset, p + offset + length);
                cache.precision = precision;
                tables = cache.bytes.data();
                offset += length;
            }
        } else {
            jpeg::MakeQuantTables(q, scaled, scaled + kTableEntries);
        }
        // Runs while scaled or the cache entry that tables points to is still valid, and takes the
        // base type since the restart flag has no place in SOF0.
        out.prefix = BuildHeaders(baseType, width, height, tables, tableCount, precision, restartInterval);
    }
    PayloadPiece piece;
    piece.data = p + offset;
    piece.size = size - offset;
    piece.fragmentOffset = fragmentOffset;
    if (fragmentOffset == 0)
        piece.kind = packet.marker ? PieceKind::kComplete : PieceKind::kFirst;
    else
        piece.kind = packet.marker ? PieceKind::kLast : PieceKind::kMiddle;
    out.pieces.push_back(piece);
    return out;
}

// Adds the end marker unless the sender already included it. The length test guards the look at
// the last two bytes, so an empty or one-byte unit simply gets the marker.
void JpegDepacketizer::Finish(std::vector<uint8_t>& unit)
{
    const size_t n = unit.size();
    if (n >= 2 && unit[n - 2] == 0xFF && unit[n - 1] == 0xD9) return;
    unit.push_back(0xFF);
    unit.push_back(0xD9);  // EOI
}

}  // namespace transport
