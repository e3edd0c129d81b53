#include "platform/rtsp/RtpDeInterleave.h"

#include <cstddef>
#include <cstring>

#include "platform/rtsp/RtspText.h"

namespace transport {

namespace {

// RFC 2326 section 10.12: '$', one-byte channel, two-byte big-endian length, then the packet.
constexpr unsigned char kInterleaveMagic = '$';
constexpr size_t kInterleaveHeaderSize = 4;
// RFC 3550 section 5.1: version 2 in the top two bits of the first byte.
constexpr unsigned char kRtpVersionMask = 0xC0;
constexpr unsigned char kRtpVersion2 = 0x80;
// RFC 3550 section 12.1: RTCP packet types SR 200 to APP 204.
constexpr unsigned char kRtcpFirstType = 200;
constexpr unsigned char kRtcpLastType = 204;
// A header block longer than this is not an RTSP message; nor is a longer body.
constexpr size_t kMaxHeaderBlock = 16384;
constexpr size_t kMaxBody = 262144;

enum class Probe { kNo, kYes, kNeedMore };

// Whether [p, end) begins an RTSP message: a status line "RTSP/" or a request line
// "METHOD SP URI SP RTSP/x.y".
Probe ProbeMessageStart(const unsigned char* p, const unsigned char* end)
{
    static const char kReply[] = "RTSP/";
    size_t avail = size_t(end - p);
    size_t n = avail < 5 ? avail : 5;
    if (std::memcmp(p, kReply, n) == 0) return n == 5 ? Probe::kYes : Probe::kNeedMore;
    // Request line: an upper-case method token, then a line that ends with an RTSP version.
    size_t i = 0;
    while (i < avail && i < 32 && ((p[i] >= 'A' && p[i] <= 'Z') || p[i] == '_')) ++i;
    if (i == avail) return i < 32 ? Probe::kNeedMore : Probe::kNo;
    if (i < 3 || p[i] != ' ') return Probe::kNo;
    const unsigned char* lineEnd = static_cast<const unsigned char*>(std::memchr(p, '\n', avail));
    if (!lineEnd) return avail < kMaxHeaderBlock ? Probe::kNeedMore : Probe::kNo;
    size_t lineLen = size_t(lineEnd - p);
    if (lineLen > 0 && p[lineLen - 1] == '\r') --lineLen;
    // " RTSP/1.0" at the end of the line
    for (size_t k = i; k + 9 <= lineLen; ++k)
        if (k + 9 == lineLen && std::memcmp(p + k, " RTSP/", 6) == 0) return Probe::kYes;
    return Probe::kNo;
}

}  // namespace

const unsigned char* RtpDeInterleave(const unsigned char* first, const unsigned char* end,
                                     const RtspTextFunction& rtspText, const InterleavedPacketFunction& rtcp,
                                     const InterleavedPacketFunction& rtp)
{
    const unsigned char* p = first;
    while (p && p < end) {
        const size_t avail = size_t(end - p);
        if (*p == kInterleaveMagic) {
            if (avail < kInterleaveHeaderSize) return p;
            const unsigned channel = p[1];
            const size_t length = (size_t(p[2]) << 8) | p[3];
            // A '$' followed by something that is no RTP or RTCP packet is noise.
            if (avail > kInterleaveHeaderSize && length > 0 &&
                (p[4] & kRtpVersionMask) != kRtpVersion2) {
                ++p;
                continue;
            }
            if (avail < kInterleaveHeaderSize + length) return p;
            const unsigned char* packet = p + kInterleaveHeaderSize;
            if (length >= 2 && packet[1] >= kRtcpFirstType && packet[1] <= kRtcpLastType) {
                if (rtcp) rtcp(channel, packet, unsigned(length));
            } else if (length > 0) {
                if (rtp) rtp(channel, packet, unsigned(length));
            }
            p += kInterleaveHeaderSize + length;
            continue;
        }
        Probe probe = ProbeMessageStart(p, end);
        if (probe == Probe::kNeedMore) return p;
        if (probe == Probe::kYes) {
            size_t headerLength = 0;
            RtspHeaderEnd found = FindRtspHeaderEnd(reinterpret_cast<const char*>(p), avail, headerLength);
            if (found == RtspHeaderEnd::kNotYet) {
                if (avail < kMaxHeaderBlock) return p;
                ++p;  // no end of headers in sight: noise
                continue;
            }
            size_t bodyLength = 0;
            if (!FindContentLength(reinterpret_cast<const char*>(p), headerLength, bodyLength) ||
                bodyLength > kMaxBody) {
                ++p;
                continue;
            }
            if (avail < headerLength + bodyLength) return p;
            if (rtspText) rtspText(reinterpret_cast<const char*>(p), unsigned(headerLength + bodyLength));
            p += headerLength + bodyLength;
            continue;
        }
        // Noise: skip to the next byte that may begin an element.
        ++p;
        while (p < end && *p != kInterleaveMagic && !(*p >= 'A' && *p <= 'Z')) ++p;
    }
    return p;
}

}  // namespace transport
