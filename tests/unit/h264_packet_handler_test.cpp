#include <gtest/gtest.h>

#include <string>

#include "BitWriter.h"
#include "HandlerHarness.h"
#include "ParameterSetFixtures.h"
#include "rtsp/H264PacketHandler.h"

namespace {

// SPS, PPS and IDR slice head of the baseline-320x240 clip of tests/data/parameter_sets.txt.
const ByteVector kSps = FromHex("6742c00dd90141fb011000000300100000030320f142a480");
const ByteVector kPps = FromHex("68cb83cb20");
const ByteVector kPps2 = FromHex("68cb83cb21");
const ByteVector kPps3 = FromHex("68cb83cb22");
const ByteVector kIdr = FromHex("65888419f1088ac1811c4bc042b48001d6a2cb22ca000217");
const ByteVector kP = FromHex("419a3833f866aa4f8400044392d0802666000294d10c5e49");

// A slice NAL unit: header byte, first_mb_in_slice, slice_type, then filler bytes.
ByteVector Slice(uint8_t header, uint32_t firstMb, uint32_t sliceType, uint8_t filler = 0xAA)
{
    BitWriter bits;
    bits.U(8, header).UE(firstMb).UE(sliceType).U(8, filler).Trailing();
    return bits.Bytes();
}

constexpr uint32_t kSliceP = 0, kSliceB = 1, kSliceI = 2;

class H264HandlerTest : public ::testing::Test {
protected:
    MediaBuffer video{kVideoBufferConfig};
    MediaBuffer userData{kUserdataBufferConfig};
    H264PacketHandler handler{&video};
    std::vector<DeliveredFrame> frames;

    uint32_t Put(const ByteVector& piece, uint64_t ms = 0)
    {
        return FeedVideo(handler, video, piece, ms, frames);
    }
};

TEST_F(H264HandlerTest, IdrFrameCarriesParameterSetsAndIsDeliveredWhenTheNextPictureStarts)
{
    EXPECT_EQ(Put(kSps), 0u);
    EXPECT_EQ(Put(kPps), 0u);
    EXPECT_EQ(Put(kIdr, 1000), 0u);
    EXPECT_FALSE(handler.KeyFrameSeen());
    const ByteVector expected = AnnexB({kSps, kPps, kIdr});
    EXPECT_EQ(Put(kP, 1040), expected.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, expected);
    EXPECT_EQ(frames[0].frameType, 1);
    EXPECT_EQ(frames[0].timestamp, 1000u);
    EXPECT_TRUE(handler.KeyFrameSeen());
    // The picture format came from the SPS in front of the key frame.
    EXPECT_EQ(handler.Width(), 320);
    EXPECT_EQ(handler.Height(), 240);
}

TEST_F(H264HandlerTest, SlicesOfOnePictureAreDeliveredTogether)
{
    const ByteVector first = Slice(0x65, 0, kSliceI, 1);
    const ByteVector second = Slice(0x65, 396, kSliceI, 2);
    Put(first, 0);
    EXPECT_EQ(Put(second, 0), 0u);
    Put(Slice(0x41, 0, kSliceP), 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({first, second}));
}

TEST_F(H264HandlerTest, BPicturesDelayDeliveryByOneFrameAndKeepTimestampsInOrder)
{
    // Decoding order with presentation times I0 P3 B1 B2 P6 B4 B5 P9.
    const struct {
        uint8_t header;
        uint32_t sliceType;
        uint64_t ms;
    } pictures[] = {{0x65, kSliceI, 0}, {0x41, kSliceP, 3}, {0x01, kSliceB, 1}, {0x01, kSliceB, 2},
                    {0x41, kSliceP, 6}, {0x01, kSliceB, 4}, {0x01, kSliceB, 5}, {0x41, kSliceP, 9}};
    for (const auto& picture : pictures) Put(Slice(picture.header, 0, picture.sliceType), picture.ms);
    // The delay starts at the first B picture; from then on a picture earlier than its
    // predecessor exchanges timestamps with it.
    const std::vector<std::pair<uint8_t, uint64_t>> expected = {{1, 0}, {2, 3}, {3, 1},
                                                                {3, 2}, {2, 4}, {3, 5}};
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i].frameType, expected[i].first) << i;
        EXPECT_EQ(frames[i].timestamp, expected[i].second) << i;
    }
}

TEST_F(H264HandlerTest, SdpPpsStayForEveryKeyFrameWhileAnInBandPpsJoinsTheNextOnly)
{
    const std::string sprop = Base64(kSps) + "," + Base64(kPps) + "," + Base64(kPps2);
    handler.SetParameterSets(sprop.data(), static_cast<uint32_t>(sprop.size()));
    Put(kPps3);
    Put(kIdr, 0);
    Put(kP, 40);
    Put(kIdr, 80);
    Put(kP, 120);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, AnnexB({kSps, kPps, kPps2, kPps3, kIdr}));
    EXPECT_EQ(frames[2].bytes, AnnexB({kSps, kPps, kPps2, kIdr}));
    // An in-band SPS replaces the SDP's for good.
    const ByteVector sps2 = Concat({kSps, {0x55}});
    Put(sps2);
    Put(kIdr, 160);
    Put(kP, 200);
    EXPECT_EQ(frames.back().bytes, AnnexB({sps2, kPps, kPps2, kIdr}));
}

TEST_F(H264HandlerTest, SdpRecordsThatDecodeToNothingAreSkipped)
{
    const std::string sprop = "," + Base64(kSps) + ",,=,A," + Base64(kPps) + ",";
    handler.SetParameterSets(sprop.data(), static_cast<uint32_t>(sprop.size()));
    Put(kIdr, 0);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({kSps, kPps, kIdr}));
}

TEST_F(H264HandlerTest, SeiIsCopiedToTheUserDataBuffer)
{
    handler.AttachUserDataBuffer(&userData);
    userData.Resize(0x100);
    ByteVector sei(300, 0x5A);
    sei[0] = 0x06;
    EXPECT_EQ(Put(sei), 0u);
    EXPECT_TRUE(handler.HasUserData());
    ASSERT_GE(userData.Capacity(), 300u);
    EXPECT_EQ(ByteVector(userData.Data(), userData.Data() + 300), sei);
    // The flag holds for the last piece only.
    Put(kSps);
    EXPECT_FALSE(handler.HasUserData());
}

TEST_F(H264HandlerTest, ByteStreamAccessUnitsAreDeliveredWhole)
{
    const ByteVector unit = AnnexB({kSps, kPps, kIdr});
    EXPECT_EQ(Put(unit, 500), unit.size());
    EXPECT_TRUE(handler.KeyFrameSeen());
    EXPECT_EQ(handler.GetFrameType(), 1);
    EXPECT_EQ(handler.GetTimestamp(), 500u);
    EXPECT_EQ(frames.at(0).bytes, unit);

    const ByteVector p = AnnexB({kP});
    EXPECT_EQ(Put(p, 540), p.size());
    EXPECT_EQ(handler.GetFrameType(), 2);

    // Only 4-byte start codes open a byte-stream piece; without a slice nothing is returned.
    EXPECT_EQ(Put(Concat({{0, 0, 1}, kIdr})), 0u);
    EXPECT_EQ(Put(AnnexB({kSps, kPps})), 0u);
    EXPECT_EQ(Put({0, 0, 0, 1}), 0u);
    EXPECT_EQ(Put({0, 0, 0}), 0u);
}

// A lent byte-stream piece is delivered where the driver reads frames: in the video buffer.
TEST_F(H264HandlerTest, LentByteStreamAccessUnitsAreDeliveredInTheBuffer)
{
    const ByteVector unit = AnnexB({kSps, kPps, kIdr});
    ASSERT_EQ(handler.ProcessPiece(unit.data(), uint32_t(unit.size()), 500), unit.size());
    EXPECT_EQ(ByteVector(video.Data(), video.Data() + unit.size()), unit);
    EXPECT_EQ(handler.GetFrameType(), 1);
}

TEST_F(H264HandlerTest, NothingIsDeliveredBeforeTheFirstKeyFrame)
{
    // A stream joined in the middle of a group of pictures.
    Put(kP, 0);
    Put(kP, 40);
    Put(Slice(0x01, 0, kSliceB), 80);
    Put(kIdr, 120);  // completes the B picture: not delivered
    EXPECT_TRUE(frames.empty());
    Put(kP, 160);
    Put(kP, 200);
    Put(kP, 240);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].frameType, 1);
    EXPECT_EQ(frames[0].timestamp, 120u);
}

TEST_F(H264HandlerTest, MalformedPiecesAreDroppedAndChangeNothing)
{
    Put(kSps);
    Put(kPps);
    const std::vector<std::pair<const char*, ByteVector>> cases = {
        {"empty", {}},
        {"slice header byte only", {0x65}},
        {"slice with all-zero header", {0x41, 0x00, 0x00}},
        {"SPS header byte only", {0x67}},
        {"reserved NAL type", {0x1F, 0x12}},
        {"access unit delimiter", {0x09, 0xF0}},
        {"byte stream with a start code only", {0, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(Put(c.second), 0u) << c.first;

    // A piece larger than the buffer's capacity.
    EXPECT_EQ(handler.ProcessFrame(video.Capacity() + 1, 0), 0u);
    EXPECT_TRUE(frames.empty());
}

TEST_F(H264HandlerTest, ShortButValidParameterSetsArePrefixedAsTheyCame)
{
    // A one-byte SPS is kept: the handler stores parameter sets, it does not judge them.
    Put({0x67});
    Put({0x68, 0xCE});
    Put(kIdr, 0);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({{0x67}, {0x68, 0xCE}, kIdr}));
}

TEST(H264HandlerSlots, SliceTypesAndBufferSize)
{
    MediaBuffer video{kVideoBufferConfig};
    H264PacketHandler handler{&video};
    const uint8_t expected[10] = {2, 3, 1, 2, 1, 2, 3, 1, 2, 1};
    for (uint32_t t = 0; t < 10; ++t) EXPECT_EQ(handler.SliceTypeToFrameType(t), expected[t]) << t;
    EXPECT_EQ(handler.GetMediaType(), 7u);
    EXPECT_EQ(handler.InitialBufferSize(1920, 1080), 466560u);  // 1920 x 1080 x 0.225
    EXPECT_EQ(handler.InitialBufferSize(320, 240), 262144u);
    EXPECT_EQ(handler.InitialBufferSize(100000, 100000), 2250000000u);  // the product needs 64 bits
}

// tests/data/streams/h264-main-160x96-bf2-slices2.264, made with
//   ffmpeg -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 12 -c:v libx264 -profile:v main
//     -bf 2 -g 6 -x264-params slices=2 -f h264 h264-main-160x96-bf2-slices2.264
// Fed one NAL unit at a time, the delivered frames hold every slice of the stream in order
// (all but the last two pictures), SPS and PPS in front of each I frame.
TEST_F(H264HandlerTest, RealStreamIsReassembledIntoAccessUnits)
{
    const std::vector<ByteVector> units =
        SplitAnnexB(ReadTestFile("streams/h264-main-160x96-bf2-slices2.264"));
    ASSERT_GT(units.size(), 20u);
    handler.AttachUserDataBuffer(&userData);
    std::vector<ByteVector> slices;
    ByteVector sps, pps;
    uint64_t ms = 0;
    for (const ByteVector& unit : units) {
        uint8_t type = unit[0] & 0x1F;
        if (type == 7) sps = unit;
        if (type == 8) pps = unit;
        if (type == 1 || type == 5) slices.push_back(unit);
        Put(unit, ms += 40);
    }
    // Twelve pictures, two slices each; the last two pictures are still held.
    ASSERT_EQ(slices.size(), 24u);
    ASSERT_EQ(frames.size(), 10u);
    std::vector<ByteVector> delivered;
    int keyFrames = 0;
    for (const DeliveredFrame& frame : frames) {
        std::vector<ByteVector> frameUnits = FrameUnits(frame.bytes);
        if (frame.frameType == 1) {
            ++keyFrames;
            ASSERT_GE(frameUnits.size(), 4u);
            EXPECT_EQ(frameUnits[0], sps);
            EXPECT_EQ(frameUnits[1], pps);
            frameUnits.erase(frameUnits.begin(), frameUnits.begin() + 2);
        }
        EXPECT_EQ(frameUnits.size(), 2u);
        delivered.insert(delivered.end(), frameUnits.begin(), frameUnits.end());
    }
    EXPECT_EQ(keyFrames, 2);
    EXPECT_EQ(delivered, std::vector<ByteVector>(slices.begin(), slices.begin() + 20));
    EXPECT_EQ(handler.Width(), 160);
    EXPECT_EQ(handler.Height(), 96);
    EXPECT_EQ(handler.FrameRate(), 30);  // x264 writes no fixed frame rate
}

}  // namespace

// After a loss the open picture (and one held for the B-picture delay) is never delivered, nor
// any picture before the next key frame; the key frame and what follows it are.
TEST_F(H264HandlerTest, ALossDropsTheOpenPictureAndWaitsForTheNextKeyFrame)
{
    struct Picture {
        uint8_t header;
        uint32_t sliceType;
        uint64_t ms;
    };
    const struct {
        const char* what;
        std::vector<Picture> before, after;
    } cases[] = {
        {"no B pictures",
         {{0x65, kSliceI, 0}, {0x41, kSliceP, 40}, {0x41, kSliceP, 80}},
         {{0x41, kSliceP, 120}, {0x41, kSliceP, 160}, {0x65, kSliceI, 200}, {0x41, kSliceP, 240},
          {0x41, kSliceP, 280}}},
        {"B pictures",
         {{0x65, kSliceI, 0}, {0x41, kSliceP, 120}, {0x01, kSliceB, 40}, {0x01, kSliceB, 80}},
         {{0x41, kSliceP, 240}, {0x01, kSliceB, 160}, {0x65, kSliceI, 360}, {0x41, kSliceP, 480},
          {0x01, kSliceB, 400}, {0x01, kSliceB, 440}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        H264PacketHandler fresh{&video};
        std::vector<DeliveredFrame> got;
        for (const Picture& p : c.before) FeedVideo(fresh, video, Slice(p.header, 0, p.sliceType), p.ms, got);
        const size_t delivered = got.size();
        ASSERT_GT(delivered, 0u);
        fresh.DropDamagedPicture();
        EXPECT_FALSE(fresh.KeyFrameSeen());
        EXPECT_TRUE(fresh.FirstKeyFrameSeen());  // audio of the session goes on
        // The rest of the damaged picture arrives: a further slice of it.
        FeedVideo(fresh, video, Slice(c.before.back().header, 99, c.before.back().sliceType), c.before.back().ms, got);
        for (const Picture& p : c.after) FeedVideo(fresh, video, Slice(p.header, 0, p.sliceType), p.ms, got);
        ASSERT_GT(got.size(), delivered);
        EXPECT_EQ(got[delivered].frameType, 1);
        for (size_t i = delivered; i < got.size(); ++i) EXPECT_GE(got[i].timestamp, 200u) << i;
        EXPECT_TRUE(fresh.KeyFrameSeen());
    }
}
