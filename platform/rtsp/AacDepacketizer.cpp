/*
 * Splits the payload of one RTP packet into access units by walking three byte-aligned sections in
 * a row: bit-packed AU headers, an optional auxiliary section and the data. A single offset moves
 * through them and is checked against the packet size before it advances, so size - offset cannot
 * wrap. A failed check drops the whole packet, including pieces already collected. Parse carries
 * no data over to the next packet; fragments leave as joined pieces together with the marker bit.
 */
#include "platform/rtsp/AacDepacketizer.h"

namespace transport {

namespace {

// Reads big-endian bit fields; reports running past the end instead of reading zeros.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t bits) : data_(data), bits_(bits) {}
    bool Read(unsigned count, uint32_t& value)
    {
        // pos_ does not pass bits_, so the subtraction cannot wrap. A count of 0 succeeds with
        // value 0, so a layout without index fields needs no special case.
        if (count > 32 || bits_ - pos_ < count) return false;
        value = 0;
        for (unsigned i = 0; i < count; ++i, ++pos_)
            value = (value << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
        return true;
    }
    bool AtEnd() const { return pos_ == bits_; }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

// RFC 3640 section 3.2.1: AU-headers-length, 16 bits, counts the AU-header bits.
constexpr size_t kAuHeadersLengthField = 2;

}  // namespace

// Sections 3.2.1 (AU header section), 3.2.2 (auxiliary section), 3.2.3 (access units) and
// 3.2.3.2 (fragmented AUs: one AU header with the whole size, marker bit on the last fragment).
std::optional<ParsedPayload> AacDepacketizer::Parse(const RtpPacketView& packet)
{
    const uint8_t* p = packet.payload;
    const size_t size = packet.payloadSize;
    if (!p || size == 0) return Drop("empty payload");
    const AacHeaderLayout& l = layout_;
    size_t offset = 0;
    std::vector<uint32_t> sizes;
    if (l.sizeLength > 0) {
        if (size < kAuHeadersLengthField) return Drop("AU-headers-length truncated");
        const size_t headerBits = (size_t(p[0]) << 8) | p[1];
        offset = kAuHeadersLengthField;
        // Header bits are padded to a whole byte: 20 bits occupy 3 bytes. The reader still gets
        // the exact bit count, so padding is not taken for another header.
        const size_t headerBytes = (headerBits + 7) / 8;
        if (headerBytes > size - offset) return Drop("AU headers run past the packet");
        BitReader bits(p + offset, headerBits);
        bool first = true;
        // With widths 13/3/3 and 32 header bits this runs twice and yields two sizes. sizeLength
        // is above 0 here, so every pass consumes bits and the loop ends.
        while (!bits.AtEnd()) {
            uint32_t auSize = 0, ignored = 0;
            if (!bits.Read(l.sizeLength, auSize)) return Drop("AU header truncated");
            // The first header has an index, later ones an index delta, and the widths may differ.
            // The value is read only to reach the next field; units go out in header order.
            if (!bits.Read(first ? l.indexLength : l.indexDeltaLength, ignored)) return Drop("AU header truncated");
            if (l.ctsDeltaLength) {
                // A one-bit flag says whether the delta follows, so an absent delta still costs
                // one bit.
                uint32_t flag = 0;
                if (!bits.Read(1, flag) || (flag && !bits.Read(l.ctsDeltaLength, ignored)))
                    return Drop("AU header truncated");
            }
            if (l.dtsDeltaLength) {
                uint32_t flag = 0;
                if (!bits.Read(1, flag) || (flag && !bits.Read(l.dtsDeltaLength, ignored)))
                    return Drop("AU header truncated");
            }
            if (l.randomAccessIndication && !bits.Read(1, ignored)) return Drop("AU header truncated");
            if (l.streamStateIndication && !bits.Read(l.streamStateIndication, ignored))
                return Drop("AU header truncated");
            sizes.push_back(auSize);
            first = false;
            if (sizes.size() > size) return Drop("more AU headers than bytes");
        }
        offset += headerBytes;
    }
    if (l.auxiliaryDataSizeLength > 0) {
        BitReader bits(p + offset, (size - offset) * 8);
        uint32_t auxBits = 0;
        if (!bits.Read(l.auxiliaryDataSizeLength, auxBits)) return Drop("auxiliary section truncated");
        // The length field counts towards the section: 8 field bits plus 12 data bits make 20,
        // rounded up to 3 bytes.
        const size_t auxBytes = (l.auxiliaryDataSizeLength + size_t(auxBits) + 7) / 8;
        if (auxBytes > size - offset) return Drop("auxiliary section runs past the packet");
        offset += auxBytes;
    }
    ParsedPayload out;
    const size_t available = size - offset;
    // No AU sizes, or one AU larger than the packet (a fragment): joined over the packets of its
    // timestamp up to the marker bit.
    if (sizes.empty() || (sizes.size() == 1 && sizes[0] > available)) {
        if (available == 0) return Drop("no access unit data");
        // A header announcing 3000 bytes with 1400 available ends up here. So does a last, shorter
        // fragment, because its header still gives the size of the whole unit.
        out.pieces.push_back(JoinedPiece(p + offset, available, packet.marker));
        return out;
    }
    for (uint32_t auSize : sizes) {
        if (auSize > size - offset) return Drop("access unit runs past the packet");
        if (auSize == 0) continue;
        out.pieces.push_back(WholePiece(p + offset, auSize));
        offset += auSize;
    }
    if (out.pieces.empty()) return Drop("only empty access units");
    return out;
}

}  // namespace transport
