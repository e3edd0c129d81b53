// Mutated and random pieces through every handler: under the sanitizers nothing may read or
// write outside its buffers, and no result may exceed the buffer it lies in. Where the output is
// defined, it is checked too: a valid stream with one damaged piece gives the frames of the clean
// stream once the handler has met the stream again, and an audio piece after a damaged one comes
// out as it does alone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "HandlerHarness.h"
#include "rtsp/AACAudioPacketHandler.h"
#include "rtsp/G726AudioPacketHandlers.h"
#include "rtsp/H264PacketHandler.h"
#include "rtsp/H265PacketHandler.h"
#include "rtsp/JpegPacketHandler.h"
#include "rtsp/Mpeg4PacketHandler.h"
#include "rtsp/PcmAudioPacketHandlers.h"

namespace {

// Pieces of a real stream, some cut short, some with bytes changed, some random.
std::vector<ByteVector> MutatedPieces(const std::vector<ByteVector>& units, uint32_t seed)
{
    // A given seed yields the same pieces on every run: the raw output of mt19937 is used, and the
    // C++ standard fixes that sequence.
    std::mt19937 random(seed);
    std::vector<ByteVector> pieces;
    for (int round = 0; round < 20; ++round) {
        for (const ByteVector& unit : units) {
            ByteVector piece = unit;
            // About one piece in four stays intact, so damaged pieces also meet a handler that is
            // in the middle of a stream.
            switch (random() % 4) {
                case 0:
                    // Any length from 0 to the full size. The + 1 also keeps the divisor from
                    // being 0 for an empty unit.
                    piece.resize(random() % (piece.size() + 1));
                    break;
                case 1:
                    for (int i = 0; i < 4 && !piece.empty(); ++i)
                        piece[random() % piece.size()] = uint8_t(random());
                    break;
                case 2:
                    // 0 to 63 bytes, of which about one in three is drawn at random and the rest
                    // stay zero.
                    piece.assign(random() % 64, 0);
                    for (uint8_t& byte : piece) byte = uint8_t(random() % 3 == 0 ? random() : 0);
                    break;
                default:
                    break;
            }
            pieces.push_back(piece);
        }
    }
    return pieces;
}

void Drive(MediaSessionPacketHandler& handler, MediaBuffer& buffer, const std::vector<ByteVector>& pieces)
{
    uint64_t ms = 0;
    for (const ByteVector& piece : pieces) {
        uint32_t n = Feed(handler, buffer, piece, ms += 40);
        // A failed ASSERT leaves Drive only, so the calling test goes on with its next handler.
        ASSERT_LE(n, buffer.Capacity());
    }
}

// One piece of a valid stream made invalid: cut short, bytes changed, or replaced by noise.
ByteVector Damaged(const ByteVector& piece, std::mt19937& random)
{
    ByteVector damaged = piece;
    switch (random() % 3) {
        case 0:
            // At most size - 1 bytes stay, so the cut takes at least one off. The piece must not
            // be empty, as its size is the divisor here and below.
            damaged.resize(random() % piece.size());
            break;
        case 1:
            // Four random writes may happen to put the old values back, so they are repeated until
            // the piece differs.
            while (damaged == piece)
                for (int i = 0; i < 4; ++i) damaged[random() % damaged.size()] = uint8_t(random());
            break;
        default:
            damaged.assign(1 + random() % 64, 0);
            for (uint8_t& byte : damaged) byte = uint8_t(random());
            break;
    }
    return damaged;
}

struct Delivery {
    size_t piece;  // the piece whose arrival completed the frame
    DeliveredFrame frame;
};

bool operator==(const Delivery& a, const Delivery& b)
{
    // The piece index counts too: the same frame delivered one piece later is a difference.
    return a.piece == b.piece && a.frame.bytes == b.frame.bytes && a.frame.frameType == b.frame.frameType &&
           a.frame.timestamp == b.frame.timestamp;
}

using VideoHandlerFactory =
    std::function<std::unique_ptr<VideoMediaSessionPacketHandler>(MediaBuffer& video, MediaBuffer& userData)>;

// Runs a fresh handler over the pieces and notes what each arrival brought out. Timestamps follow
// from the index, 40 for piece 0 and 80 for piece 1, so a piece has the same time in two runs and
// their frames can be compared.
std::vector<Delivery> Deliveries(const VideoHandlerFactory& make, const std::vector<ByteVector>& pieces)
{
    // Declared before the handler, which is built on their addresses, so that they are destroyed
    // after it.
    MediaBuffer video{kVideoBufferConfig}, userData{kUserdataBufferConfig};
    std::unique_ptr<VideoMediaSessionPacketHandler> handler = make(video, userData);
    std::vector<DeliveredFrame> frames;
    std::vector<Delivery> deliveries;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const uint32_t length = FeedVideo(*handler, video, pieces[i], 40 * (i + 1), frames);
        EXPECT_LE(length, video.Capacity());
        for (DeliveredFrame& frame : frames) deliveries.push_back({i, std::move(frame)});
        // Emptied after each piece, so that the next round records only its own frames.
        frames.clear();
    }
    return deliveries;
}

// Selects by the completing piece, with from included and to excluded; a frame begun before from
// counts if it was completed inside the range.
std::vector<Delivery> Between(const std::vector<Delivery>& deliveries, size_t from, size_t to)
{
    std::vector<Delivery> found;
    for (const Delivery& d : deliveries)
        if (d.piece >= from && d.piece < to) found.push_back(d);
    return found;
}

// Fits handlers that take a user-data buffer; the JPEG handler is made by a lambda of its own
// below.
template <typename Handler>
VideoHandlerFactory Make()
{
    return [](MediaBuffer& video, MediaBuffer& userData) {
        auto handler = std::make_unique<Handler>(&video);
        handler->AttachUserDataBuffer(&userData);
        return handler;
    };
}

TEST(HandlerRobustness, VideoHandlersSurviveMutatedStreams)
{
    const std::vector<ByteVector> h264 =
        SplitAnnexB(ReadTestFile("streams/h264-main-160x96-bf2-slices2.264"));
    const std::vector<ByteVector> h265 = SplitAnnexB(ReadTestFile("streams/h265-main-160x96-bf2.265"));
    const ByteVector m4v = ReadTestFile("streams/mpeg4-160x96.m4v");
    const ByteVector jpeg = ReadTestFile("streams/jpeg-160x96.jpg");
    std::vector<ByteVector> mpeg4;
    // Pieces of up to 600 bytes start every 300, as in 0 to 600 and 300 to 900, so neighbours
    // overlap and the cuts ignore the structure of the stream.
    for (size_t at = 0; at < m4v.size(); at += 300)
        mpeg4.emplace_back(m4v.begin() + at, m4v.begin() + std::min(m4v.size(), at + 600));
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        // The four handlers of a seed share the video buffer, so each starts on what the one
        // before it left there.
        MediaBuffer video{kVideoBufferConfig}, userData{kUserdataBufferConfig};
        H264PacketHandler avc{&video};
        avc.AttachUserDataBuffer(&userData);
        Drive(avc, video, MutatedPieces(h264, seed));
        ipcam::H265PacketHandler hevc{&video};
        hevc.AttachUserDataBuffer(&userData);
        Drive(hevc, video, MutatedPieces(h265, seed));
        Mpeg4PacketHandler visual{&video};
        visual.AttachUserDataBuffer(&userData);
        Drive(visual, video, MutatedPieces(mpeg4, seed));
        JpegPacketHandler mjpeg{&video};
        Drive(mjpeg, video, MutatedPieces({jpeg}, seed));
    }
}

TEST(HandlerRobustness, AudioHandlersSurviveAnyPiece)
{
    // The sizes include 0, which MutatedPieces has to cope with when it cuts or changes bytes.
    std::vector<ByteVector> units;
    for (uint32_t size : {0u, 1u, 2u, 3u, 5u, 159u, 160u, 1020u, 1021u, 1024u, 4097u, 0xFFFCu, 0x10000u})
        units.emplace_back(size, 0x5A);
    MediaBuffer audio{kAudioBufferConfig};
    std::vector<std::unique_ptr<AudioMediaSessionPacketHandler>> handlers;
    handlers.push_back(std::make_unique<G726_16AudioPacketHandler>(&audio));
    handlers.push_back(std::make_unique<G726_24AudioPacketHandler>(&audio));
    handlers.push_back(std::make_unique<G726_32AudioPacketHandler>(&audio));
    handlers.push_back(std::make_unique<G726_40AudioPacketHandler>(&audio));
    handlers.push_back(std::make_unique<L16AudioPacketHandler>(&audio));
    handlers.push_back(std::make_unique<PcmMuLawAudioPacketHandler>(&audio, true));
    handlers.push_back(std::make_unique<AACAudioPacketHandler>(&audio));
    // The same seed gives every handler the same pieces, and all of them write into one buffer.
    for (auto& handler : handlers) Drive(*handler, audio, MutatedPieces(units, 7));
}

TEST(HandlerRobustness, VideoHandlersDeliverTheCleanFramesAgainAfterADamagedPiece)
{
    struct Stream {
        const char* name;
        VideoHandlerFactory make;
        std::vector<ByteVector> units;
    };
    const ByteVector jpeg = ReadTestFile("streams/jpeg-160x96.jpg");
    const std::vector<Stream> streams = {
        {"H.264", Make<H264PacketHandler>(), SplitAnnexB(ReadTestFile("streams/h264-main-160x96-bf2-slices2.264"))},
        {"H.265", Make<ipcam::H265PacketHandler>(), SplitAnnexB(ReadTestFile("streams/h265-main-160x96-bf2.265"))},
        {"MPEG-4", Make<Mpeg4PacketHandler>(), Mpeg4Pieces(ReadTestFile("streams/mpeg4-160x96.m4v"))},
        {"JPEG", [](MediaBuffer& video, MediaBuffer&) { return std::make_unique<JpegPacketHandler>(&video); },
         {jpeg, jpeg, jpeg, jpeg}},
    };
    for (const Stream& stream : streams) {
        const size_t n = stream.units.size();
        ASSERT_GT(n, 1u) << stream.name;
        // Three times over: the damage lands in the first copy, the third is met afresh.
        std::vector<ByteVector> pieces;
        for (int copy = 0; copy < 3; ++copy) pieces.insert(pieces.end(), stream.units.begin(), stream.units.end());
        const std::vector<Delivery> clean = Deliveries(stream.make, pieces);
        const std::vector<Delivery> third = Between(clean, 2 * n, 3 * n);
        // An empty list would let the comparisons below pass without checking a frame.
        ASSERT_FALSE(third.empty()) << stream.name;
        std::mt19937 random(11);
        for (int round = 0; round < 24; ++round) {
            const size_t at = random() % n;
            std::vector<ByteVector> damaged = pieces;
            // The piece is replaced, not removed, so the indices and timestamps behind it stay
            // those of the clean run.
            damaged[at] = Damaged(pieces[at], random);
            const std::vector<Delivery> got = Deliveries(stream.make, damaged);
            EXPECT_TRUE(Between(got, 0, at) == Between(clean, 0, at)) << stream.name << " piece " << at;
            // Frames completed from the damaged piece to the end of the second copy are not
            // compared; the handler has that stretch to find its way back.
            EXPECT_TRUE(Between(got, 2 * n, 3 * n) == third) << stream.name << " piece " << at;
        }
    }
}

TEST(HandlerRobustness, AudioPieceAfterADamagedOneComesOutAsAlone)
{
    const ByteVector valid(320, 0x5A);
    // Nothing, one byte, three bytes and 65536 bytes. For the 16-bit samples of L16 an odd count
    // leaves half a sample, which must not shift the valid piece.
    const std::vector<ByteVector> damaged = {{}, {0x5A}, {0x5A, 0x5A, 0x5A}, ByteVector(0x10000, 0xA5)};
    using AudioFactory = std::function<std::unique_ptr<AudioMediaSessionPacketHandler>(MediaBuffer&)>;
    const std::vector<std::pair<const char*, AudioFactory>> handlers = {
        {"G.726-16", [](MediaBuffer& b) { return std::make_unique<G726_16AudioPacketHandler>(&b); }},
        {"G.726-24", [](MediaBuffer& b) { return std::make_unique<G726_24AudioPacketHandler>(&b); }},
        {"G.726-32", [](MediaBuffer& b) { return std::make_unique<G726_32AudioPacketHandler>(&b); }},
        {"G.726-40", [](MediaBuffer& b) { return std::make_unique<G726_40AudioPacketHandler>(&b); }},
        {"L16", [](MediaBuffer& b) { return std::make_unique<L16AudioPacketHandler>(&b); }},
        {"PCMU", [](MediaBuffer& b) { return std::make_unique<PcmMuLawAudioPacketHandler>(&b, true); }},
    };
    for (const auto& [name, make] : handlers) {
        MediaBuffer alone{kAudioBufferConfig};
        auto reference = make(alone);
        // The reference is what a new handler makes of the valid piece with nothing before it.
        const uint32_t n = Feed(*reference, alone, valid, 40);
        ASSERT_GT(n, 0u) << name;
        const ByteVector expected(alone.Data(), alone.Data() + n);
        for (const ByteVector& piece : damaged) {
            MediaBuffer audio{kAudioBufferConfig};
            auto handler = make(audio);
            // The result for the damaged piece is not looked at, just its effect on the next one.
            Feed(*handler, audio, piece, 20);
            const uint32_t got = Feed(*handler, audio, valid, 40);
            // Ends the test on a differing length, before that length is used to read the bytes.
            ASSERT_EQ(got, n) << name << " after " << piece.size() << " bytes";
            EXPECT_EQ(ByteVector(audio.Data(), audio.Data() + got), expected) << name << " after " << piece.size();
        }
    }
}

}  // namespace
