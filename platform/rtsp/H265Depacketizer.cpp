/*
 * Turns one RTP payload of H.265 into pieces that point back into the packet, picking the layout
 * from the type in the payload header. Single units pass whole, aggregation packets are split by
 * their size fields, and a fragment yields one piece, with a rebuilt NAL header if it is the
 * first. Parse keeps no state between packets, so joining fragments is left to the caller. A
 * malformed unit drops the whole packet, including units already split off.
 */
#include "platform/rtsp/H265Depacketizer.h"

namespace transport {

namespace {

// RFC 7798 section 1.1.4: payload header F(1) Type(6) LayerId(6) TID(3), two bytes.
constexpr size_t kPayloadHeaderSize = 2;
constexpr uint8_t kTypeShift = 1;
constexpr uint8_t kTypeMask = 0x3F;
// Selects the two bits of the first header byte that surround the type: F on top and the high
// LayerId bit at the bottom.
constexpr uint8_t kFAndLayerIdHighMask = 0x81;
// Section 4.4: packet types.
constexpr uint8_t kLastSingleType = 47;
constexpr uint8_t kAggregationPacket = 48;  // section 4.4.2
constexpr uint8_t kFragmentationUnit = 49;  // section 4.4.3
// Section 4.4.3: FU header S(1) E(1) FuType(6).
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuEndBit = 0x40;
constexpr uint8_t kFuTypeMask = 0x3F;
constexpr size_t kDonlField = 2;
constexpr size_t kDondField = 1;
constexpr size_t kNaluSizeField = 2;

}  // namespace

std::optional<ParsedPayload> H265Depacketizer::Parse(const RtpPacketView& packet)
{
    const uint8_t* p = packet.payload;
    const size_t size = packet.payloadSize;
    if (!p || size < kPayloadHeaderSize) return Drop("payload shorter than its header");
    const uint8_t type = (p[0] >> kTypeShift) & kTypeMask;
    ParsedPayload out;
    if (type <= kLastSingleType) {
        out.pieces.push_back(WholePiece(p, size));
        return out;
    }
    if (type == kAggregationPacket) {
        size_t offset = kPayloadHeaderSize;
        bool first = true;
        if (offset >= size) return Drop("AP without units");
        while (offset < size) {
            // The first unit carries a two-byte DONL and later ones a one-byte DOND, so a wrong
            // donPresent_ would shift each size field that is read.
            size_t donBytes = donPresent_ ? (first ? kDonlField : kDondField) : 0;
            if (size - offset < donBytes + kNaluSizeField) return Drop("AP unit header truncated");
            offset += donBytes;
            size_t unitSize = (size_t(p[offset]) << 8) | p[offset + 1];
            offset += kNaluSizeField;
            if (unitSize > size - offset) return Drop("AP unit runs past the packet");
            if (unitSize < kPayloadHeaderSize) return Drop("AP unit shorter than a NAL header");
            out.pieces.push_back(WholePiece(p + offset, unitSize));
            offset += unitSize;
            first = false;
        }
        return out;
    }
    if (type == kFragmentationUnit) {
        if (size < kPayloadHeaderSize + 1) return Drop("FU truncated before its header");
        const uint8_t fuHeader = p[2];
        const bool start = fuHeader & kFuStartBit;
        const bool end = fuHeader & kFuEndBit;
        size_t offset = kPayloadHeaderSize + 1;
        // DONL sits in the start fragment alone; later fragments go straight from FU header to
        // data.
        if (donPresent_ && start) {
            if (size < offset + kDonlField) return Drop("FU truncated before DONL");
            offset += kDonlField;
        }
        PayloadPiece piece;
        piece.data = p + offset;
        piece.size = size - offset;
        if (start) {
            // The payload header says type 49, so the real type is put back from the FU header.
            // For p[0] 0x62 and FU header 0x93, type 19 shifted left by one gives 0x26.
            piece.head[0] = uint8_t((p[0] & kFAndLayerIdHighMask) | ((fuHeader & kFuTypeMask) << kTypeShift));
            piece.head[1] = p[1];
            piece.headSize = 2;
        }
        piece.kind = FragmentKind(start, end);
        out.pieces.push_back(piece);
        return out;
    }
    return Drop(type == 50 ? "PACI packet" : "reserved packet type");
}

}  // namespace transport
