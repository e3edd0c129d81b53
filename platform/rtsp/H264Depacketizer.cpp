#include "platform/rtsp/H264Depacketizer.h"

namespace transport {

namespace {

// RFC 6184 section 5.3: NAL unit header F(1) NRI(2) Type(5).
constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kForbiddenAndNriMask = 0xE0;
// Section 5.2, table 3: packet types.
constexpr uint8_t kStapA = 24;
constexpr uint8_t kStapB = 25;
constexpr uint8_t kMtap16 = 26;
constexpr uint8_t kMtap24 = 27;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kFuB = 29;
// Section 5.8: FU header S(1) E(1) R(1) Type(5).
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuEndBit = 0x40;
constexpr size_t kNaluSizeField = 2;  // sections 5.7.1, 5.7.2
constexpr size_t kDonField = 2;       // STAP-B DON, MTAP DONB, FU-B DON

}  // namespace

// Sections 5.6 (single NAL unit), 5.7.1 (STAP-A/B), 5.7.2 (MTAP16/24), 5.8 (FU-A/B).
std::optional<ParsedPayload> H264Depacketizer::Parse(const RtpPacketView& packet)
{
    const uint8_t* p = packet.payload;
    const size_t size = packet.payloadSize;
    if (!p || size == 0) return Drop("empty payload");
    const uint8_t type = p[0] & kTypeMask;
    ParsedPayload out;
    if (type == 0) {
        // A payload that begins with a zero byte is an Annex B stream: passed on as it is.
        if (p[0] != 0) return Drop("NAL type 0");
        out.pieces.push_back(WholePiece(p, size));
        return out;
    }
    if (type <= 23) {
        out.pieces.push_back(WholePiece(p, size));
        return out;
    }
    if (type == kStapA || type == kStapB || type == kMtap16 || type == kMtap24) {
        size_t offset = 1;
        if (type != kStapA) {
            if (size < offset + kDonField) return Drop("aggregation packet truncated before DON");
            offset += kDonField;
        }
        // MTAP units carry DOND (8 bits) and a 16- or 24-bit timestamp offset before the NAL unit.
        const size_t unitExtra = type == kMtap16 ? 3 : type == kMtap24 ? 4 : 0;
        if (offset >= size) return Drop("aggregation packet without units");
        while (offset < size) {
            if (size - offset < kNaluSizeField) return Drop("aggregation unit size truncated");
            size_t unitSize = (size_t(p[offset]) << 8) | p[offset + 1];
            offset += kNaluSizeField;
            if (unitSize > size - offset) return Drop("aggregation unit runs past the packet");
            if (unitSize <= unitExtra) return Drop("empty aggregation unit");
            out.pieces.push_back(WholePiece(p + offset + unitExtra, unitSize - unitExtra));
            offset += unitSize;
        }
        return out;
    }
    if (type == kFuA || type == kFuB) {
        if (size < 2) return Drop("FU truncated before its header");
        const uint8_t fuHeader = p[1];
        const bool start = fuHeader & kFuStartBit;
        const bool end = fuHeader & kFuEndBit;
        size_t offset = 2;
        if (type == kFuB && start) {
            if (size < offset + kDonField) return Drop("FU-B truncated before DON");
            offset += kDonField;
        }
        PayloadPiece piece;
        piece.data = p + offset;
        piece.size = size - offset;
        if (start) {
            piece.head[0] = uint8_t((p[0] & kForbiddenAndNriMask) | (fuHeader & kTypeMask));
            piece.headSize = 1;
        }
        piece.kind = FragmentKind(start, end);
        out.pieces.push_back(piece);
        return out;
    }
    return Drop("reserved NAL type");
}

}  // namespace transport
