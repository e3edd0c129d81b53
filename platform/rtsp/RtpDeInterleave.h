// Splits the bytes of an RTSP connection into RTSP messages and "$"-framed RTP and RTCP packets
// (RFC 2326 section 10.12). Resumable: an element not yet complete is left unconsumed.
#pragma once

#include <functional>

namespace transport {

using RtspTextFunction = std::function<void(const char* data, unsigned length)>;
using InterleavedPacketFunction = std::function<void(unsigned channel, const unsigned char* data, unsigned length)>;

// Hands every complete element in [first, end) to its function: whole RTSP messages (headers and
// Content-Length body) to rtspText, packets whose second byte is an RTCP packet type (200 to 204)
// to rtcp, other packets to rtp. Bytes that begin neither a frame nor an RTSP message are skipped
// up to the next "$" or message start. Returns the first byte not consumed.
const unsigned char* RtpDeInterleave(const unsigned char* first, const unsigned char* end,
                                     const RtspTextFunction& rtspText, const InterleavedPacketFunction& rtcp,
                                     const InterleavedPacketFunction& rtp);

}  // namespace transport
