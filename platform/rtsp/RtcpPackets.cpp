/*
 * Reads incoming RTCP compounds and builds the receiver reports sent back. ParseRtcpCompound walks
 * the packets by their length fields, keeps sender report timing and BYE sources, and steps over
 * other types. BuildReceiverReport writes a receiver report followed by a source description with
 * the CNAME, since a compound must carry both. Fields are put together byte by byte in network
 * order, so host byte order and alignment don't matter.
 */
#include "platform/rtsp/RtcpPackets.h"

namespace transport {

namespace {

// RFC 3550 section 6.4.1: V(2) P(1) RC(5), PT(8), length in 32-bit words minus one.
constexpr size_t kCommonHeaderSize = 4;
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kCountMask = 0x1F;
constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kBye = 203;
constexpr size_t kSenderInfoSize = 4 + 20;  // SSRC, NTP (8), RTP timestamp, counts (8)
constexpr uint8_t kSdesCname = 1;

uint32_t Read32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

std::optional<RtcpCompound> ParseRtcpCompound(const uint8_t* data, size_t size)
{
    RtcpCompound out;
    size_t offset = 0;
    bool first = true;
    // Offset never passes size, because each length is checked before it is added, so the
    // subtraction can't wrap.
    while (size - offset >= kCommonHeaderSize) {
        const uint8_t* p = data + offset;
        // The field counts 32-bit words minus one: 6 means 28 bytes, a sender report without
        // report blocks.
        const size_t length = (size_t((p[2] << 8) | p[3]) + 1) * 4;
        if ((p[0] & kVersionMask) != kVersion2 || length > size - offset) {
            // A bad first packet rejects the whole datagram; a bad later one just ends the walk
            // and keeps what was read.
            if (first) return std::nullopt;
            break;
        }
        const uint8_t type = p[1];
        const unsigned count = p[0] & kCountMask;
        if (type == kSenderReport && length >= kCommonHeaderSize + kSenderInfoSize) {
            SenderReportInfo sr;
            sr.ssrc = Read32(p + 4);
            sr.ntpSeconds = Read32(p + 8);
            sr.ntpFraction = Read32(p + 12);
            sr.rtpTimestamp = Read32(p + 16);
            out.senderReports.push_back(sr);
        } else if (type == kBye) {
            // The count comes from the sender, so the packet length limits it too: a count of 3 in
            // an 8-byte packet yields one SSRC.
            for (unsigned i = 0; i < count && kCommonHeaderSize + 4 * (i + 1) <= length; ++i)
                out.byeSsrcs.push_back(Read32(p + kCommonHeaderSize + 4 * i));
        }
        offset += length;
        first = false;
    }
    if (first) return std::nullopt;
    return out;
}

// A null block gives a report without reception data, and lastSr and delaySinceLastSr are then not
// written.
std::vector<uint8_t> BuildReceiverReport(uint32_t reporterSsrc, const ReceptionReport* block, uint32_t lastSr,
                                         uint32_t delaySinceLastSr, const std::string& cname)
{
    std::vector<uint8_t> out;
    const unsigned blocks = block ? 1 : 0;
    out.push_back(uint8_t(kVersion2 | blocks));
    out.push_back(kReceiverReport);
    // One word for the SSRC plus six per block, which is also the length field since the common
    // header is the word left out: 1 or 7.
    const unsigned rrWords = 1 + 6 * blocks;  // after the common header
    out.push_back(0);
    out.push_back(uint8_t(rrWords));
    Put32(out, reporterSsrc);
    if (block) {
        Put32(out, block->ssrc);
        // Cut to 24 bits so that the upper bits can't spill into the fraction byte that shares the
        // word.
        const uint32_t lost = uint32_t(block->cumulativeLost) & 0xFFFFFF;
        Put32(out, (uint32_t(block->fractionLost) << 24) | lost);
        Put32(out, block->extendedHighestSeq);
        Put32(out, block->jitter);
        Put32(out, lastSr);
        Put32(out, delaySinceLastSr);
    }
    // SDES, one chunk: SSRC, CNAME item, end item, padded to 32 bits.
    std::string name = cname.substr(0, 255);
    size_t chunk = 4 + 2 + name.size() + 1;
    // Rounds up to whole words: a 6-byte name needs 4 + 2 + 6 + 1 = 13 bytes, padded to 16. The
    // common header is again the uncounted word, so the length field is padded / 4, here 4.
    size_t padded = (chunk + 3) / 4 * 4;
    out.push_back(uint8_t(kVersion2 | 1));
    out.push_back(kSourceDescription);
    const size_t words = padded / 4;
    out.push_back(uint8_t(words >> 8));
    out.push_back(uint8_t(words));
    Put32(out, reporterSsrc);
    out.push_back(kSdesCname);
    out.push_back(uint8_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    // Starts at the end item, which chunk already counts, so at least one zero is written: four
    // for the 6-byte name.
    for (size_t i = chunk - 1; i < padded; ++i) out.push_back(0);
    return out;
}

}  // namespace transport
