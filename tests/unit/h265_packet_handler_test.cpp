/*
 * Feeds single H.265 units to the packet handler and compares the delivered frames byte for byte
 * with the expected Annex B units. Parameter sets reach the handler as Base64 text through Sdp or
 * in-band through Put; slices go through Put. A picture stays open until the first slice of the
 * next one arrives, so the tests feed a further picture to get the one before it out. The fixture
 * builds a fresh handler for each test, and frames gathers the deliveries of all its Put calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "HandlerHarness.h"
#include "ParameterSetFixtures.h"
#include "rtsp/H265PacketHandler.h"

namespace {

// The main-1920x1080 clip of tests/data/parameter_sets.txt.
const ByteVector kVps = FromHex("40010c01ffff016000000300900000030000030078959809");
const ByteVector kSps =
    FromHex("420101016000000300900000030000030078a003c08010e596566924caf0168080000003008000000c84");
const ByteVector kPps = FromHex("4401c172b46240");
const ByteVector kIdr = FromHex("2801af1d088d2f511e45b44a51f4095449a2eb1268061e0b");  // IDR_W_RADL, I
const ByteVector kP = FromHex("0201d0115784318e044688f899848213c0fc46aa2470c692");    // TRAIL_R, P
const ByteVector kB = FromHex("0001e024bf861484460bc06f83c02300a01200c80d00b006");    // TRAIL_N, B
// The SPS of the main-642x362-crop clip (coded as 648 x 368), also with id 0.
const ByteVector kOtherSps =
    FromHex("42010101600000030090000003000003003fa005120171c9265959a4932bc05a020000030002000003003c10");

// A further slice segment of the same type: first_slice_segment_in_pic_flag 0.
ByteVector Continuing(const ByteVector& slice, uint8_t filler)
{
    return {slice[0], slice[1], 0x40, filler, 0x80};
}

class H265HandlerTest : public ::testing::Test {
protected:
    MediaBuffer video{kVideoBufferConfig};
    MediaBuffer userData{kUserdataBufferConfig};
    ipcam::H265PacketHandler handler{&video};
    std::vector<DeliveredFrame> frames;

    // Returns the length of the frame that came out on this piece, or 0 when none did.
    uint32_t Put(const ByteVector& piece, uint64_t ms = 0)
    {
        return FeedVideo(handler, video, piece, ms, frames);
    }
    void Sdp(const std::string& text)
    {
        handler.SetParameterSets(text.data(), static_cast<uint32_t>(text.size()));
    }
    void SdpAll()
    {
        Sdp(Base64(kVps));
        Sdp(Base64(kSps));
        Sdp(Base64(kPps));
    }
};

TEST_F(H265HandlerTest, IdrFrameCarriesVpsSpsAndPps)
{
    SdpAll();
    EXPECT_EQ(Put(kIdr, 1000), 0u);
    const ByteVector expected = AnnexB({kVps, kSps, kPps, kIdr});
    // The P slice opens a new picture and thereby completes the IDR: the returned length and the
    // timestamp of 1000 belong to the finished frame, not to the piece of 1040.
    EXPECT_EQ(Put(kP, 1040), expected.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, expected);
    EXPECT_EQ(frames[0].frameType, 1);
    EXPECT_EQ(frames[0].timestamp, 1000u);
    EXPECT_EQ(handler.Width(), 1920);
    EXPECT_EQ(handler.Height(), 1080);
}

TEST_F(H265HandlerTest, SegmentsOfOnePictureAreDeliveredTogether)
{
    SdpAll();
    const ByteVector second = Continuing(kIdr, 1), third = Continuing(kIdr, 2);
    Put(kIdr, 0);
    // A segment with the first-segment flag clear joins the open picture, so nothing comes out
    // until the P slice at 40.
    EXPECT_EQ(Put(second, 0), 0u);
    EXPECT_EQ(Put(third, 0), 0u);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({kVps, kSps, kPps, kIdr, second, third}));
}

TEST_F(H265HandlerTest, BPicturesSwitchOnTheReorderDelay)
{
    SdpAll();
    Put(kIdr, 0);
    Put(kP, 120);
    Put(kB, 40);  // completes P: delivered before the delay starts
    Put(kB, 80);
    Put(kP, 240);
    // Five pictures went in. The last P is still open and the B picture of 80 is held back by the
    // delay, which leaves the IDR, the P of 120 and the B of 40.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].frameType, 2);
    EXPECT_EQ(frames[2].frameType, 3);
    EXPECT_EQ(frames[2].timestamp, 40u);
}

TEST_F(H265HandlerTest, WithoutAVpsKeyFramesCarryNoParameterSets)
{
    // With SPS and PPS the slices can be read and the frame still comes out, but with neither of
    // the two in front.
    Sdp(Base64(kSps) + "," + Base64(kPps));
    Put(kIdr, 0);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({kIdr}));
}

TEST_F(H265HandlerTest, ChangedSpsReplacesTheStoredOneButNotThePictureFormat)
{
    Sdp(Base64(kVps) + "," + Base64(kOtherSps) + "," + Base64(kPps));
    // Both SPS have id 0, so the in-band one takes the place of the one from the SDP in front of
    // the key frame.
    Put(kSps);
    Put(kIdr, 0);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({kVps, kSps, kPps, kIdr}));
    // The coded size of the first SPS 0 (642 x 362 behind its conformance window).
    EXPECT_EQ(handler.Width(), 648);
    EXPECT_EQ(handler.Height(), 368);
}

TEST_F(H265HandlerTest, IdsNeverReceivedLeaveNoEmptyUnitInFront)
{
    // vps_video_parameter_set_id 1: the store's entry 0 stays empty.
    ByteVector vps1 = kVps;
    // The id fills the top four bits of this byte: 0x0C becomes 0x1C and the bits below stay as
    // they were.
    vps1[2] = 0x1C;
    Sdp(Base64(vps1));
    Sdp(Base64(kSps));
    Sdp(Base64(kPps));
    Put(kIdr, 0);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({vps1, kSps, kPps, kIdr}));
}

TEST_F(H265HandlerTest, ThePpsOfAnIdIsReplacedByItsNewestVersion)
{
    SdpAll();
    // A PPS with id 0 but other contents (a different init_qp), sent again and again.
    const ByteVector pps2 = FromHex("4401c173b46240");
    // Even rounds send pps2 and odd ones kPps, so round 99 leaves kPps as the newest; a hundred
    // versions must still give a single PPS in the frame.
    for (int i = 0; i < 100; ++i) {
        Put(i % 2 ? kPps : pps2);
    }
    Put(kIdr, 0);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({kVps, kSps, kPps, kIdr}));
}

TEST_F(H265HandlerTest, UnitsTheReaderRejectsAreDropped)
{
    SdpAll();
    // Each unit is offered both as a piece and as SDP text, and the key frame below must still
    // carry the sets of SdpAll. The last entry opens with 18 zero bits, which as an Exp-Golomb
    // code means an id of at least 2^18 - 1 = 262143.
    const std::vector<std::pair<const char*, ByteVector>> parameterSets = {
        {"VPS header only", {0x40, 0x01}},
        {"truncated SPS", ByteVector(kOtherSps.begin(), kOtherSps.begin() + 6)},
        {"truncated VPS", ByteVector(kVps.begin(), kVps.begin() + 5)},
        {"SPS of zero bits", {0x42, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"PPS with an id beyond 63", {0x44, 0x01, 0x00, 0x00, 0x20}},
    };
    for (const auto& c : parameterSets) {
        EXPECT_EQ(Put(c.second), 0u) << c.first;
        const std::string sdp = Base64(c.second);
        Sdp(sdp);
    }
    Put(kIdr, 0);
    Put(kP, 40);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, AnnexB({kVps, kSps, kPps, kIdr}));
}

TEST_F(H265HandlerTest, ShortAndUnhandledPiecesReturnNothing)
{
    handler.AttachUserDataBuffer(&userData);
    // Before any PPS no slice header can be read: every slice is dropped.
    EXPECT_EQ(Put(kIdr, 0), 0u);
    EXPECT_EQ(Put(kP, 40), 0u);
    SdpAll();
    // 0x26 >> 1 gives type 19, a slice, so those entries are dropped for their length; the last
    // four are dropped for their types 40, 35, 48 and 49.
    const std::vector<std::pair<const char*, ByteVector>> cases = {
        {"empty", {}},
        {"one byte", {0x26}},
        {"slice header without payload", {0x26, 0x01}},
        {"slice header cut after the first byte", {0x26, 0x01, 0x80}},
        {"suffix SEI", {0x50, 0x01, 0x05, 0x02}},
        {"access unit delimiter", {0x46, 0x01, 0x50}},
        {"aggregation packet type", {0x60, 0x01, 0x00, 0x04}},
        {"fragmentation unit type", {0x62, 0x01, 0x93, 0xAF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Put(c.second), 0u) << c.first;
        EXPECT_FALSE(handler.HasUserData()) << c.first;
    }
    EXPECT_EQ(handler.ProcessFrame(video.Capacity() + 1, 0), 0u);
    EXPECT_TRUE(frames.empty());

    // Prefix SEI goes to the user-data buffer.
    const ByteVector sei = {0x4E, 0x01, 0x05, 0x04, 0x01, 0x02, 0x03, 0x04, 0x80};
    EXPECT_EQ(Put(sei), 0u);
    EXPECT_TRUE(handler.HasUserData());
    // The unit is kept whole, with its two header bytes.
    EXPECT_EQ(ByteVector(userData.Data(), userData.Data() + sei.size()), sei);
}

TEST(H265HandlerSlots, BufferSizeAndMediaType)
{
    MediaBuffer video{kVideoBufferConfig};
    ipcam::H265PacketHandler handler{&video};
    EXPECT_EQ(handler.GetMediaType(), 8u);
    // 1920 * 1080 / 5 = 414720, while 640 * 480 / 5 = 61440 lies below the 262144 expected for the
    // smaller picture.
    EXPECT_EQ(handler.InitialBufferSize(1920, 1080), 414720u);
    EXPECT_EQ(handler.InitialBufferSize(640, 480), 262144u);
    // H.264 counts P as slice type 0 where H.265 counts B; 2 is the frame type of P, and the B
    // slices above are delivered with 3.
    EXPECT_EQ(handler.SliceTypeToFrameType(0), 2);  // the H.264 table
}

// tests/data/streams/h265-main-160x96-bf2.265, made with
//   ffmpeg -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 12 -c:v libx265 -bf 2 -g 6
//     -x265-params log-level=error:slices=2 -f hevc h265-main-160x96-bf2.265
TEST_F(H265HandlerTest, RealStreamIsReassembledIntoAccessUnits)
{
    const std::vector<ByteVector> units = SplitAnnexB(ReadTestFile("streams/h265-main-160x96-bf2.265"));
    ASSERT_GT(units.size(), 15u);
    handler.AttachUserDataBuffer(&userData);
    std::vector<ByteVector> slices;
    ByteVector vps, sps, pps;
    uint64_t ms = 0;
    for (const ByteVector& unit : units) {
        uint32_t type = (unit[0] >> 1) & 0x3F;
        if (type == 32) vps = unit;
        if (type == 33) sps = unit;
        if (type == 34) pps = unit;
        // Types 0 to 9 and 16 to 21 are slice segments; the reserved types between them are left
        // out.
        if (type <= 21 && (type <= 9 || type >= 16)) slices.push_back(unit);
        Put(unit, ms += 40);
    }
    size_t pictures = 0;
    for (const ByteVector& slice : slices) pictures += (slice[2] & 0x80) ? 1 : 0;
    ASSERT_EQ(pictures, 12u);
    // Twelve pictures go in; the last is still open and one more waits in the reorder delay.
    ASSERT_EQ(frames.size(), 10u);
    std::vector<ByteVector> delivered;
    int keyFrames = 0;
    for (const DeliveredFrame& frame : frames) {
        std::vector<ByteVector> frameUnits = FrameUnits(frame.bytes);
        if (frame.frameType == 1) {
            ++keyFrames;
            ASSERT_GE(frameUnits.size(), 4u);
            // vps, sps and pps hold the last sets read, so this comparison needs a stream that
            // repeats identical sets.
            EXPECT_EQ(frameUnits[0], vps);
            EXPECT_EQ(frameUnits[1], sps);
            EXPECT_EQ(frameUnits[2], pps);
            frameUnits.erase(frameUnits.begin(), frameUnits.begin() + 3);
        }
        delivered.insert(delivered.end(), frameUnits.begin(), frameUnits.end());
    }
    EXPECT_EQ(keyFrames, 2);
    // Every slice segment up to the last two pictures, in order.
    ASSERT_LE(delivered.size(), slices.size());
    EXPECT_EQ(delivered, std::vector<ByteVector>(slices.begin(), slices.begin() + delivered.size()));
    size_t deliveredPictures = 0;
    for (const ByteVector& slice : delivered) deliveredPictures += (slice[2] & 0x80) ? 1 : 0;
    EXPECT_EQ(deliveredPictures, 10u);
    EXPECT_EQ(handler.Width(), 160);
    EXPECT_EQ(handler.Height(), 96);
}

}  // namespace
