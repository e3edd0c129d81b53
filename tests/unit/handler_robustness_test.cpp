// Mutated and random pieces through every handler: under the sanitizers nothing may read or
// write outside its buffers, and no result may exceed the buffer it lies in.
#include <gtest/gtest.h>

#include <memory>
#include <random>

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
    std::mt19937 random(seed);
    std::vector<ByteVector> pieces;
    for (int round = 0; round < 20; ++round) {
        for (const ByteVector& unit : units) {
            ByteVector piece = unit;
            switch (random() % 4) {
                case 0:
                    piece.resize(random() % (piece.size() + 1));
                    break;
                case 1:
                    for (int i = 0; i < 4 && !piece.empty(); ++i)
                        piece[random() % piece.size()] = uint8_t(random());
                    break;
                case 2:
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
        ASSERT_LE(n, buffer.Capacity());
    }
}

TEST(HandlerRobustness, VideoHandlersSurviveMutatedStreams)
{
    const std::vector<ByteVector> h264 =
        SplitAnnexB(ReadTestFile("streams/h264-main-160x96-bf2-slices2.264"));
    const std::vector<ByteVector> h265 = SplitAnnexB(ReadTestFile("streams/h265-main-160x96-bf2.265"));
    const ByteVector m4v = ReadTestFile("streams/mpeg4-160x96.m4v");
    const ByteVector jpeg = ReadTestFile("streams/jpeg-160x96.jpg");
    std::vector<ByteVector> mpeg4;
    for (size_t at = 0; at < m4v.size(); at += 300)
        mpeg4.emplace_back(m4v.begin() + at, m4v.begin() + std::min(m4v.size(), at + 600));
    for (uint32_t seed = 1; seed <= 8; ++seed) {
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
    for (auto& handler : handlers) Drive(*handler, audio, MutatedPieces(units, 7));
}

}  // namespace
