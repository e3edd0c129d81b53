/*
 * Reads one RTP packet into a view of its header fields and payload. The parse moves an offset
 * forward over the CSRC list and the header extension, then pulls the end back over the padding,
 * and checks each length against the packet size before it is used. The view points into the
 * caller's buffer, so its payload lasts only as long as those bytes do.
 */
#include "platform/rtsp/RtpPacket.h"

namespace transport {

namespace {

// RFC 3550 section 5.1, first byte: V(2) P(1) X(1) CC(4); second byte: M(1) PT(7).
constexpr size_t kFixedHeaderSize = 12;
constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kCsrcCountMask = 0x0F;
constexpr uint8_t kMarkerBit = 0x80;
constexpr uint8_t kPayloadTypeMask = 0x7F;
// Section 5.3.1: 16-bit profile field, 16-bit length in 32-bit words.
constexpr size_t kExtensionHeaderSize = 4;

}  // namespace

std::optional<RtpPacketView> ParseRtpPacket(const uint8_t* data, size_t size)
{
    if (!data || size < kFixedHeaderSize) return std::nullopt;
    if ((data[0] & kVersionMask) != kVersion2) return std::nullopt;
    RtpPacketView p;
    p.marker = (data[1] & kMarkerBit) != 0;
    p.payloadType = data[1] & kPayloadTypeMask;
    p.sequenceNumber = uint16_t((data[2] << 8) | data[3]);
    p.timestamp = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    p.ssrc = (uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
    // The low four bits count 4-byte CSRC entries: a count of 2 gives 12 + 8 = 20.
    size_t offset = kFixedHeaderSize + 4 * size_t(data[0] & kCsrcCountMask);
    if (offset > size) return std::nullopt;
    if (data[0] & kExtensionBit) {
        if (offset + kExtensionHeaderSize > size) return std::nullopt;
        size_t words = (size_t(data[offset + 2]) << 8) | data[offset + 3];
        // The length field leaves out its own 4-byte header, so a value of 1 skips 8 bytes and 0
        // skips 4.
        offset += kExtensionHeaderSize + 4 * words;
        if (offset > size) return std::nullopt;
    }
    size_t end = size;
    if (data[0] & kPaddingBit) {
        size_t padding = data[size - 1];
        // The last byte counts the padding with itself included, so 0 is malformed. Padding that
        // fills all the remaining bytes is accepted and leaves an empty payload.
        if (padding == 0 || padding > end - offset) return std::nullopt;
        end -= padding;
    }
    p.payload = data + offset;
    p.payloadSize = end - offset;
    return p;
}

}  // namespace transport
