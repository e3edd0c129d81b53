/*
 * Builds byte streams that mix '$'-framed RTP and RTCP packets with RTSP messages and checks what
 * transport::RtpDeInterleave hands on and how far it reads. Recorder turns the three callbacks
 * into one ordered list of strings, so a test compares content and order at once. FeedInPieces
 * plays the transport: it appends a piece, calls the function and keeps the bytes from the
 * returned pointer on for the next round.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/rtsp/RtpDeInterleave.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Everything the de-interleaver handed on, in order, as text: "T:<message>", "R<ch>:<len>", "C<ch>:<len>".
struct Recorder {
    std::vector<std::string> events;
    // The lambdas capture this, so a copied Recorder would still write into the events of the one
    // it was copied from.
    transport::RtspTextFunction text = [this](const char* d, unsigned n) {
        events.push_back("T:" + std::string(d, n));
    };
    transport::InterleavedPacketFunction rtcp = [this](unsigned ch, const unsigned char*, unsigned n) {
        events.push_back("C" + std::to_string(ch) + ":" + std::to_string(n));
    };
    transport::InterleavedPacketFunction rtp = [this](unsigned ch, const unsigned char*, unsigned n) {
        events.push_back("R" + std::to_string(ch) + ":" + std::to_string(n));
    };
};

// The length is 16 bits, high byte first: 1400 bytes give 0x05 0x78. A packet above 65535 bytes
// would lose the upper bits of its length.
Bytes Frame(unsigned char channel, const Bytes& packet)
{
    Bytes f(4 + packet.size());
    f[0] = '$';
    f[1] = channel;
    f[2] = uint8_t(packet.size() >> 8);
    f[3] = uint8_t(packet.size());
    std::copy(packet.begin(), packet.end(), f.begin() + 4);
    return f;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An RTP packet (version 2, PT 96) and an RTCP sender report header, padded to n bytes.
Bytes Rtp(size_t n)
{
    Bytes p(n, 0);
    p[0] = 0x80;
    p[1] = 0x60;
    return p;
}
Bytes Rtcp(size_t n)
{
    Bytes p(n, 0);
    p[0] = 0x80;
    p[1] = 200;
    return p;
}

// Feeds the bytes in pieces of the given size, keeping what is not consumed, as a transport does.
std::vector<std::string> FeedInPieces(const Bytes& all, size_t piece)
{
    Recorder r;
    Bytes held;
    // A piece of 0 would never advance pos, so callers must pass at least 1.
    for (size_t pos = 0; pos < all.size(); pos += piece) {
        held.insert(held.end(), all.begin() + pos, all.begin() + std::min(all.size(), pos + piece));
        const unsigned char* rest =
            transport::RtpDeInterleave(held.data(), held.data() + held.size(), r.text, r.rtcp, r.rtp);
        // rest points into held, so it is turned into an offset before the erase; the next insert
        // may move the storage.
        held.erase(held.begin(), held.begin() + (rest - held.data()));
    }
    return r.events;
}

// The five body bytes contain '$' twice, so a parser that ignored Content-Length would take them
// for frame starts.
const std::string kReply = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 5\r\n\r\n$ab$c";

}  // namespace

TEST(RtspDeInterleave, StreamsSplitAnywhereGiveTheSameElements)
{
    // Channel 7 is odd and yet expected as RTP, so an odd channel number alone must not make a
    // packet RTCP.
    const Bytes stream = Frame(0, Rtp(20)) + Text(kReply) + Frame(1, Rtcp(28)) + Frame(7, Rtp(12)) +
                         Text("RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n") + Frame(0, Rtp(1400));
    const std::vector<std::string> expected = {"R0:20", "T:" + kReply, "C1:28", "R7:12",
                                               "T:RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n", "R0:1400"};
    for (size_t piece : {stream.size(), size_t(1), size_t(3), size_t(4), size_t(5), size_t(17), size_t(1000)}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(FeedInPieces(stream, piece), expected);
    }
}

TEST(RtspDeInterleave, IncompleteElementsAreLeftUnconsumed)
{
    Recorder r;
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"frame header", {'$', 0x00, 0x05}},
        {"frame body", Frame(0, Rtp(20)) + Bytes{'$', 0, 0, 20, 0x80}},
        {"reply headers", Text("RTSP/1.0 200 OK\r\nCSeq: 1\r\n")},
        {"reply body", Text("RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc")},
        {"start of a status line", Text("RTS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.events.clear();
        const unsigned char* rest =
            transport::RtpDeInterleave(c.bytes.data(), c.bytes.data() + c.bytes.size(), r.text, r.rtcp, r.rtp);
        // Only complete frames before the incomplete element are consumed.
        size_t consumed = size_t(rest - c.bytes.data());
        // The "frame body" case alone starts with a complete frame, 4 header bytes plus 20 of
        // packet, hence 24.
        EXPECT_EQ(consumed, r.events.empty() ? 0u : 24u);
    }
}

TEST(RtspDeInterleave, NoiseIsSkippedUpToTheNextElement)
{
    // The second '$' announces 4 bytes, but 0x12 is no RTP version 2 start. Skipping the announced
    // length would swallow the "RT" of the reply, so the search has to resume inside the false
    // frame.
    const Bytes stream = Text("\r\n garbage@@") + Frame(2, Rtp(16)) + Bytes{'$', 0x00, 0x00, 0x04, 0x12, 0x34} +
                         Text("RTSP/1.0 454 Session Not Found\r\nCSeq: 9\r\n\r\n");
    EXPECT_EQ(FeedInPieces(stream, stream.size()),
              (std::vector<std::string>{"R2:16", "T:RTSP/1.0 454 Session Not Found\r\nCSeq: 9\r\n\r\n"}));
}

TEST(RtspDeInterleave, RequestsFromTheServerAreMessagesToo)
{
    const std::string request = "GET_PARAMETER rtsp://cam/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const Bytes stream = Text(request) + Frame(0, Rtp(12));
    // With two bytes at a time the first call sees just "GE", which must be held back and not
    // dropped as noise.
    EXPECT_EQ(FeedInPieces(stream, 2), (std::vector<std::string>{"T:" + request, "R0:12"}));
}

TEST(RtspDeInterleave, EmptyAndZeroLengthInput)
{
    Recorder r;
    const Bytes empty;
    EXPECT_EQ(transport::RtpDeInterleave(empty.data(), empty.data(), r.text, r.rtcp, r.rtp), empty.data());
    const Bytes zero = {'$', 0x01, 0x00, 0x00};
    // A frame of length 0 is consumed whole, all 4 bytes, without a callback.
    EXPECT_EQ(transport::RtpDeInterleave(zero.data(), zero.data() + 4, r.text, r.rtcp, r.rtp), zero.data() + 4);
    EXPECT_TRUE(r.events.empty());
}

TEST(RtspDeInterleave, ABodyLengthThatIsNoNumberIsNoise)
{
    const Bytes stream = Text("RTSP/1.0 200 OK\r\nContent-Length: lots\r\n\r\n") + Frame(0, Rtp(12));
    EXPECT_EQ(FeedInPieces(stream, stream.size()), (std::vector<std::string>{"R0:12"}));
}
