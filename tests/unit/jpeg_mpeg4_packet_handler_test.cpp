#include <gtest/gtest.h>

#include <string>

#include "HandlerHarness.h"
#include "rtsp/JpegPacketHandler.h"
#include "rtsp/Mpeg4PacketHandler.h"

namespace {

// SOI, APP0 "JFIF", then a frame header with the given marker and size.
ByteVector JfifImage(uint8_t sofMarker, uint16_t height, uint16_t width)
{
    return {0xFF,
            0xD8,
            0xFF,
            0xE0,
            0x00,
            0x10,
            0x4A,
            0x46,
            0x49,
            0x46,
            0x00,
            0x01,
            0x01,
            0x00,
            0x00,
            0x01,
            0x00,
            0x01,
            0x00,
            0x00,  // end of APP0
            0xFF,
            sofMarker,
            0x00,
            0x11,
            0x08,  // SOFn, Lf 17, P 8
            static_cast<uint8_t>(height >> 8),
            static_cast<uint8_t>(height),
            static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(width),
            0x03,
            0x01,
            0x22,
            0x00,  // Y, X, Nf 3 ...
            0xFF,
            0xD9};
}

TEST(JpegHandler, ImagesAreDeliveredWholeAsKeyFrames)
{
    MediaBuffer video{kVideoBufferConfig};
    JpegPacketHandler handler{&video};
    EXPECT_EQ(handler.GetMediaType(), 4u);
    EXPECT_EQ(handler.FrameRate(), 30);
    std::vector<DeliveredFrame> frames;

    const ByteVector baseline = JfifImage(0xC0, 720, 1280);
    EXPECT_EQ(FeedVideo(handler, video, baseline, 500, frames), baseline.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, baseline);
    EXPECT_EQ(frames[0].frameType, 1);
    EXPECT_EQ(frames[0].timestamp, 500u);
    EXPECT_EQ(handler.Width(), 1280);
    EXPECT_EQ(handler.Height(), 720);
    EXPECT_EQ(handler.SliceTypeToFrameType(2), 1);
}

TEST(JpegHandler, SizeIsReadOnlyFromBaselineJfifImages)
{
    const struct {
        const char* what;
        ByteVector image;
    } cases[] = {
        {"progressive", JfifImage(0xC2, 720, 1280)},
        {"no JFIF identifier",
         [] {
             ByteVector image = JfifImage(0xC0, 720, 1280);
             image[9] = 'X';
             return image;
         }()},
        {"frame header cut off",
         [] {
             ByteVector image = JfifImage(0xC0, 720, 1280);
             image.resize(28);
             return image;
         }()},
        {"twelve bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        MediaBuffer video{kVideoBufferConfig};
        JpegPacketHandler handler{&video};
        EXPECT_EQ(Feed(handler, video, c.image), c.image.size()) << c.what;
        EXPECT_EQ(handler.Width(), -1) << c.what;
        EXPECT_EQ(handler.Height(), -1) << c.what;
    }
    MediaBuffer video{kVideoBufferConfig};
    JpegPacketHandler handler{&video};
    EXPECT_EQ(Feed(handler, video, {}), 0u);
    EXPECT_EQ(Feed(handler, video, {0xFF}), 0u);
    EXPECT_FALSE(handler.KeyFrameSeen());
}

// tests/data/streams/jpeg-160x96.jpg, made with
//   ffmpeg -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 1 -c:v mjpeg -f mjpeg jpeg-160x96.jpg
TEST(JpegHandler, RealImage)
{
    MediaBuffer video{kVideoBufferConfig};
    JpegPacketHandler handler{&video};
    const ByteVector image = ReadTestFile("streams/jpeg-160x96.jpg");
    ASSERT_GT(image.size(), 1000u);
    EXPECT_EQ(Feed(handler, video, image), image.size());
    EXPECT_EQ(handler.Width(), 160);
    EXPECT_EQ(handler.Height(), 96);
}

const ByteVector kIVop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x11, 0x22};  // vop_coding_type 0
const ByteVector kPVop = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x33, 0x44};  // 1
const ByteVector kBVop = {0x00, 0x00, 0x01, 0xB6, 0x90, 0x55};        // 2
const ByteVector kSVop = {0x00, 0x00, 0x01, 0xB6, 0xD0, 0x66};        // 3, sprite

// Bits packed most significant first, without emulation prevention (MPEG-4 Visual has none).
class RawBits {
public:
    RawBits& U(unsigned n, uint64_t value)
    {
        for (unsigned i = n; i-- > 0;) bits_.push_back((value >> i) & 1);
        return *this;
    }
    ByteVector Bytes() const
    {
        ByteVector out((bits_.size() + 7) / 8);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }

private:
    std::vector<bool> bits_;
};

// video_object_layer() of ISO/IEC 14496-2 6.2.3, rectangular, with its start code.
ByteVector Vol(uint32_t resolution, bool fixedRate, uint32_t increment, uint32_t width, uint32_t height)
{
    RawBits bits;
    // start code, random_accessible_vol, video_object_type_indication, is_object_layer_identifier,
    // aspect_ratio_info, vol_control_parameters, video_object_layer_shape, marker,
    // vop_time_increment_resolution, marker, fixed_vop_rate
    bits.U(32, 0x00000120).U(1, 0).U(8, 1).U(1, 0).U(4, 1).U(1, 0).U(2, 0).U(1, 1).U(16, resolution).U(1, 1);
    bits.U(1, fixedRate);
    if (fixedRate) {
        uint32_t n = 1;
        while ((resolution - 1) >> n) ++n;
        bits.U(n, increment);
    }
    // marker, width, marker, height, marker, then the rest of the header as ones
    bits.U(1, 1).U(13, width).U(1, 1).U(13, height).U(1, 1).U(15, 0x7FFF);
    return bits.Bytes();
}

std::string Hex(const ByteVector& bytes)
{
    static const char* kDigits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

class Mpeg4HandlerTest : public ::testing::Test {
protected:
    MediaBuffer video{kVideoBufferConfig};
    MediaBuffer userData{kUserdataBufferConfig};
    Mpeg4PacketHandler handler{&video};
    std::vector<DeliveredFrame> frames;

    uint32_t Put(const ByteVector& piece, uint64_t ms = 0)
    {
        return FeedVideo(handler, video, piece, ms, frames);
    }
    void Config(const std::string& hex) { handler.SetConfig(hex.data(), static_cast<uint32_t>(hex.size())); }
};

TEST_F(Mpeg4HandlerTest, SetConfigReadsHexPairs)
{
    Config("000001b0011");
    EXPECT_EQ(handler.Config(), (ByteVector{0x00, 0x00, 0x01, 0xB0, 0x01}));
    Config("0A0bFfzZ");
    // Characters outside the hex digits count as 48.
    EXPECT_EQ(handler.Config(), (ByteVector{0x0A, 0x0B, 0xFF, static_cast<uint8_t>(48 << 4 | 48)}));
}

TEST_F(Mpeg4HandlerTest, ConfigurationGoesInFrontOfIVops)
{
    const ByteVector config = Concat({{0x00, 0x00, 0x01, 0xB0, 0x01}, Vol(25, true, 1, 352, 288)});
    Config(Hex(config));
    const ByteVector expected = Concat({config, kIVop});
    EXPECT_EQ(Put(kIVop, 40), expected.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, expected);
    EXPECT_EQ(frames[0].frameType, 1);
    EXPECT_EQ(frames[0].timestamp, 40u);
    EXPECT_EQ(handler.Width(), 352);
    EXPECT_EQ(handler.Height(), 288);
    EXPECT_EQ(handler.FrameRate(), 25);

    const struct {
        ByteVector vop;
        uint8_t frameType;
    } others[] = {{kPVop, 2}, {kBVop, 3}, {kSVop, 4}};
    for (const auto& other : others) {
        EXPECT_EQ(Put(other.vop), other.vop.size());
        EXPECT_EQ(frames.back().bytes, other.vop);
        EXPECT_EQ(frames.back().frameType, other.frameType);
    }
}

TEST_F(Mpeg4HandlerTest, WithoutConfigurationVopsWaitForOneWithHeaders)
{
    EXPECT_EQ(Put(kIVop), kIVop.size());
    EXPECT_FALSE(handler.KeyFrameSeen());
    // A VOL-led P-VOP carries configuration but is no key frame.
    const ByteVector vol = Vol(30000, false, 0, 640, 480);
    Put(Concat({vol, kPVop}));
    EXPECT_FALSE(handler.KeyFrameSeen());
    // The VOL-led I-VOP gets its configuration in front once more.
    const ByteVector withVol = Concat({vol, kIVop});
    EXPECT_EQ(Put(withVol), withVol.size() + vol.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, Concat({vol, vol, kIVop}));
    EXPECT_EQ(handler.Width(), 640);
    EXPECT_EQ(handler.FrameRate(), -1);  // no fixed VOP rate
}

TEST_F(Mpeg4HandlerTest, LeadingHeadersDecideWhatIsKept)
{
    const ByteVector vos = {0x00, 0x00, 0x01, 0xB0, 0x01};
    const ByteVector vo = {0x00, 0x00, 0x01, 0x00};
    const ByteVector gov = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x10, 0x07};

    // A sequence header without a VOP in its first 1024 bytes becomes the configuration.
    ByteVector longHeader = Concat({vos, ByteVector(1100, 0x11), kIVop});
    EXPECT_EQ(Put(longHeader), 0u);
    EXPECT_EQ(handler.Config(), longHeader);

    // A video object header with a VOP and no VOL: the bytes before the VOP are kept, nothing is
    // delivered.
    EXPECT_EQ(Put(Concat({vo, kIVop})), 0u);
    EXPECT_EQ(handler.Config(), vo);

    // A GOV with an I-VOP gets the configuration in front.
    const ByteVector govFrame = Concat({gov, kIVop});
    EXPECT_EQ(Put(govFrame), vo.size() + govFrame.size());
    EXPECT_EQ(frames.back().bytes, Concat({vo, govFrame}));
    EXPECT_EQ(handler.GetFrameType(), 1);
    // ... and one with a P-VOP is dropped.
    EXPECT_EQ(Put(Concat({gov, kPVop})), 0u);

    // A sequence header with its VOP is delivered as it is.
    const ByteVector full = Concat({vos, vo, Vol(25, true, 1, 176, 144), kIVop});
    EXPECT_EQ(Put(full), full.size());
    EXPECT_EQ(frames.back().bytes, full);
    EXPECT_EQ(handler.Width(), 176);

    // Video object header, VOL of layer 0, VOP: delivered as it is.
    const ByteVector voVol = Concat({vo, Vol(25, true, 1, 320, 240), kPVop});
    EXPECT_EQ(Put(voVol), voVol.size());
    EXPECT_EQ(handler.GetFrameType(), 2);
}

TEST_F(Mpeg4HandlerTest, UserDataAndMalformedPieces)
{
    handler.AttachUserDataBuffer(&userData);
    const ByteVector user = {0x00, 0x00, 0x01, 0xB2, 'L', 'a', 'v', 'c'};
    EXPECT_EQ(Put(user), 0u);
    EXPECT_TRUE(handler.HasUserData());
    EXPECT_EQ(ByteVector(userData.Data(), userData.Data() + user.size()), user);

    const std::vector<std::pair<const char*, ByteVector>> cases = {
        {"empty", {}},
        {"start code only", {0x00, 0x00, 0x01}},
        {"VOP start code without its byte", {0x00, 0x00, 0x01, 0xB6}},
        {"no start code", {0x00, 0x01, 0xB6, 0x10, 0x00}},
        {"unhandled start code", {0x00, 0x00, 0x01, 0xB5, 0x89}},
        {"VOL without a VOP", Vol(25, true, 1, 16, 16)},
        {"VOL with a VOP start code at its very end",
         Concat({Vol(25, true, 1, 16, 16), {0x00, 0x00, 0x01, 0xB6}})},
        {"video object header alone", {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x21}},
        {"GOV without a VOP", {0x00, 0x00, 0x01, 0xB3, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Put(c.second), 0u) << c.first;
        EXPECT_FALSE(handler.HasUserData()) << c.first;
    }
    EXPECT_EQ(handler.ProcessFrame(video.Capacity() + 1, 0), 0u);
    EXPECT_TRUE(frames.empty());
}

TEST(Mpeg4Handler, ConfigurationNeverWritesPastTheBuffer)
{
    // Room for the VOP, but the buffer must grow for the configuration: the VOP keeps its bytes.
    MediaBuffer growing{"test", 64, 4096, 1.05f};
    Mpeg4PacketHandler handler{&growing};
    const ByteVector config(40, 0x77);
    ByteVector vop = Concat({kIVop, ByteVector(53, 0x42)});  // 60 bytes
    handler.SetConfig(Hex(config).data(), 80);
    growing.Resize(64);
    std::vector<DeliveredFrame> frames;
    EXPECT_EQ(FeedVideo(handler, growing, vop, 0, frames), 100u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, Concat({config, vop}));

    // No room for both at the buffer's maximum: the VOP goes as it is, and is no key frame.
    MediaBuffer small{"test", 64, 96, 1.05f};
    Mpeg4PacketHandler capped{&small};
    capped.SetConfig(Hex(config).data(), 80);
    EXPECT_EQ(Feed(capped, small, vop), vop.size());
    EXPECT_EQ(ByteVector(small.Data(), small.Data() + vop.size()), vop);
    EXPECT_FALSE(capped.KeyFrameSeen());
}

TEST(Mpeg4Handler, SlotsAndUserDataSearch)
{
    MediaBuffer video{kVideoBufferConfig};
    Mpeg4PacketHandler handler{&video};
    EXPECT_EQ(handler.GetMediaType(), 6u);
    EXPECT_EQ(handler.InitialBufferSize(1920, 1080), 777600u);
    EXPECT_EQ(handler.InitialBufferSize(320, 240), 76800u);
    EXPECT_EQ(handler.SliceTypeToFrameType(0xC0), 4);
    WritePiece(video, {0x00, 0x00, 0x01, 0xB2, 0x00, 0x00, 0x01, 0xB2, 0x11});
    EXPECT_EQ(handler.FindLastUserData(8), 7u);
    EXPECT_EQ(handler.FindLastUserData(6), 0u);  // the search stops at index 5
    EXPECT_EQ(handler.FindLastUserData(4), 0u);
}

// tests/data/streams/mpeg4-160x96.m4v, made with
//   ffmpeg -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 12 -c:v mpeg4 -q:v 20 -g 6 -f m4v
//   mpeg4-160x96.m4v
// Every I frame comes with VOS, VO, VOL, user data and GOV.

TEST(Mpeg4Handler, RealStreamWithAndWithoutInBandHeaders)
{
    const std::vector<ByteVector> pieces = Mpeg4Pieces(ReadTestFile("streams/mpeg4-160x96.m4v"));
    ASSERT_EQ(pieces.size(), 12u);
    const uint8_t types[12] = {1, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2};

    MediaBuffer video{kVideoBufferConfig};
    Mpeg4PacketHandler handler{&video};
    std::vector<DeliveredFrame> frames;
    for (const ByteVector& piece : pieces) FeedVideo(handler, video, piece, 0, frames);
    ASSERT_EQ(frames.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(frames[i].bytes, pieces[i]) << i;
        EXPECT_EQ(frames[i].frameType, types[i]) << i;
    }
    EXPECT_EQ(handler.Width(), 160);
    EXPECT_EQ(handler.Height(), 96);

    // The same VOPs without their headers, the headers given as the SDP's config.
    const ByteVector& first = pieces[0];
    size_t vop = 0;
    while (!(first[vop] == 0 && first[vop + 1] == 0 && first[vop + 2] == 1 && first[vop + 3] == 0xB6)) ++vop;
    const ByteVector headers(first.begin(), first.begin() + vop);
    MediaBuffer bareVideo{kVideoBufferConfig};
    Mpeg4PacketHandler bare{&bareVideo};
    bare.SetConfig(Hex(headers).data(), static_cast<uint32_t>(2 * headers.size()));
    frames.clear();
    for (const ByteVector& piece : pieces) {
        size_t at = 0;
        while (!(piece[at] == 0 && piece[at + 1] == 0 && piece[at + 2] == 1 && piece[at + 3] == 0xB6)) ++at;
        FeedVideo(bare, bareVideo, ByteVector(piece.begin() + at, piece.end()), 0, frames);
    }
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames[0].bytes, pieces[0]);
    EXPECT_EQ(frames[6].bytes, Concat({headers, ByteVector(pieces[6].begin() + vop, pieces[6].end())}));
}

}  // namespace
