/*
 * Drives TransportRtpSource with hand-made RTP packets and checks the units, times, loss marks and
 * counters that come out. SourceFixture issues a read in Make, Feed pushes a packet into the
 * source, and OnFrame stores the result in got_ and normally reads again, so delivery happens
 * inside Feed without running the event loop. The depacketizer given to Make decides how payloads
 * become units, and the reorder flag decides whether early packets are held until a hole is
 * filled.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/rtsp/Clock.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/H264Depacketizer.h"
#include "platform/rtsp/JpegDepacketizer.h"
#include "platform/rtsp/SimpleDepacketizers.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "tests/unit/rtsp_test_util.h"

using namespace rtsptest;
using transport::TransportRtpSource;

namespace {

// One callback's arguments. The bytes are a copy, because the fixture reads the next unit into the
// same buffer.
struct Delivered {
    Bytes bytes;
    unsigned truncated;
    timeval pt;
    ext::FrameFlags flags;
};

// A source over an environment of its own, reading every piece into a buffer of maxSize bytes.
class SourceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler_.reset(FdSetTaskScheduler::createNew());
        env_ = BasicUsageEnvironment::createNew(*scheduler_);
    }
    void TearDown() override
    {
        // The source was created on env_, so it is closed before env_ is reclaimed. scheduler_
        // goes last, with the fixture itself.
        Medium::close(source_);
        env_->reclaim();
    }

    // Payload type 96 and a 90000 Hz clock are fixed here, so test packets must match them. The
    // buffer gets its size before Read passes its address on; resizing it during a pending read
    // could leave the source with a stale pointer.
    void Make(std::unique_ptr<transport::Depacketizer> d, bool reorder, unsigned maxSize = 4096)
    {
        source_ = TransportRtpSource::createNew(*env_, 96, 90000, std::move(d), reorder);
        buffer_.resize(maxSize);
        Read();
    }
    void Read()
    {
        source_->getNextFrame(buffer_.data(), unsigned(buffer_.size()), OnFrame, this, nullptr, nullptr);
    }
    static void OnFrame(void* self, unsigned size, unsigned truncated, timeval pt, unsigned, timeval,
                        ext::FrameFlags flags)
    {
        auto* f = static_cast<SourceFixture*>(self);
        // Must come before the Read below, which offers buffer_ for overwriting.
        f->got_.push_back({Bytes(f->buffer_.begin(), f->buffer_.begin() + size), truncated, pt, flags});
        // Counts how many OnFrame calls are on the stack. If Read delivered the next unit directly
        // from inside the callback, the depth would reach 2.
        ++f->depth_;
        f->maxDepth_ = std::max(f->maxDepth_, f->depth_);
        if (f->readAgain_) f->Read();  // asks again from inside the callback, as the session driver does
        --f->depth_;
    }
    void Feed(const Bytes& packet)
    {
        transport::TransportBufferedPacket* p = source_->GetPacketBuffer();
        p->Reset();
        // A failed ASSERT leaves Feed alone, not the calling test, which then goes on without this
        // packet.
        ASSERT_TRUE(p->appendData(packet.data(), unsigned(packet.size())));
        source_->ProcessBufferedPacket(p);
    }
    // For each unit delivered: whether it is marked as the first after a loss.
    std::vector<bool> AfterLoss() const
    {
        std::vector<bool> out;
        for (const Delivered& d : got_) out.push_back((d.flags & ext::kFrameAfterLoss) != 0);
        return out;
    }
    std::vector<Bytes> Units() const
    {
        std::vector<Bytes> out;
        for (const Delivered& d : got_) out.push_back(d.bytes);
        return out;
    }

    std::unique_ptr<FdSetTaskScheduler> scheduler_;
    UsageEnvironment* env_ = nullptr;
    TransportRtpSource* source_ = nullptr;
    Bytes buffer_;
    std::vector<Delivered> got_;
    bool readAgain_ = true;
    int depth_ = 0;
    int maxDepth_ = 0;
};

// FU-A fragments of the IDR slice 65 A1 A2 A3.
const Bytes kFuStart = {0x7C, 0x85, 0xA1};
// In the second byte 0x80 is the start bit, 0x40 the end bit and the low five bits the NAL type:
// 0x85 is start plus type 5, 0x05 a middle, 0x45 an end. The joined header 0x65 takes its upper
// three bits from 0x7C (0x60) and its type from here (5).
const Bytes kFuMiddle = {0x7C, 0x05, 0xA2};
const Bytes kFuEnd = {0x7C, 0x45, 0xA3};
const Bytes kIdr = {0x65, 0xA1, 0xA2, 0xA3};

int64_t UsOf(const timeval& t)
{
    // Widened before the multiplication, since the product would overflow a 32-bit tv_sec.
    return int64_t(t.tv_sec) * 1000000 + t.tv_usec;
}

}  // namespace

TEST_F(SourceFixture, FragmentsAreJoinedIntoOneUnit)
{
    Make(std::make_unique<transport::H264Depacketizer>(), false);
    Feed(RtpPacket(1, 100, false, kFuStart));
    Feed(RtpPacket(2, 100, false, kFuMiddle));
    Feed(RtpPacket(3, 100, true, kFuEnd));
    EXPECT_EQ(Units(), std::vector<Bytes>{kIdr});
}

TEST_F(SourceFixture, AUnitWithALostFragmentIsDroppedAndTheNextOneArrives)
{
    Make(std::make_unique<transport::H264Depacketizer>(), false);
    Feed(RtpPacket(1, 100, false, kFuStart));
    // Without a reorder window the hole shows as soon as 3 arrives, so the begun unit is dropped
    // at once: one gap, one dropped unit.
    Feed(RtpPacket(3, 100, true, kFuEnd));  // 2 lost
    Feed(RtpPacket(4, 200, true, {0x41, 0x01}));
    EXPECT_EQ(Units(), std::vector<Bytes>{(Bytes{0x41, 0x01})});
    EXPECT_EQ(source_->Counters().gaps, 1u);
    EXPECT_EQ(source_->Counters().unitsDropped, 1u);
}

TEST_F(SourceFixture, AFragmentWithOnlyAnEndBitIsDropped)
{
    Make(std::make_unique<transport::H264Depacketizer>(), false);
    // The sequence numbers run on without a hole here, so the missing start is what has to get
    // these fragments dropped.
    Feed(RtpPacket(1, 100, true, kFuEnd));
    Feed(RtpPacket(2, 200, false, kFuMiddle));
    Feed(RtpPacket(3, 300, true, {0x41, 0x02}));
    EXPECT_EQ(Units(), std::vector<Bytes>{(Bytes{0x41, 0x02})});
}

TEST_F(SourceFixture, ANewStartAbandonsAnUnfinishedUnit)
{
    Make(std::make_unique<transport::H264Depacketizer>(), false);
    Feed(RtpPacket(1, 100, false, kFuStart));
    Feed(RtpPacket(2, 200, false, kFuStart));
    Feed(RtpPacket(3, 200, true, kFuEnd));
    // The A1 comes from the second start. Data kept from the first would show up as another A1 or
    // as an extra unit.
    EXPECT_EQ(Units(), std::vector<Bytes>{(Bytes{0x65, 0xA1, 0xA3})});
}

TEST_F(SourceFixture, ReorderWindowPutsPacketsBackInOrderAndDropsDuplicates)
{
    Make(std::make_unique<transport::H264Depacketizer>(), true);
    Feed(RtpPacket(10, 100, false, kFuStart));
    Feed(RtpPacket(12, 100, true, kFuEnd));      // early
    Feed(RtpPacket(11, 100, false, kFuMiddle));  // fills the hole
    Feed(RtpPacket(11, 100, false, kFuMiddle));  // duplicate
    Feed(RtpPacket(9, 90, true, {0x41}));        // late
    EXPECT_EQ(Units(), std::vector<Bytes>{kIdr});
    EXPECT_EQ(source_->Counters().packetsReordered, 1u);
    // The repeated 11 and the late 9 share one counter. Both arrive after 12 has been released, so
    // neither may disturb the finished unit.
    EXPECT_EQ(source_->Counters().packetsDuplicateOrLate, 2u);
    EXPECT_EQ(source_->Counters().gaps, 0u);
}

TEST_F(SourceFixture, ReorderWindowGivesUpOnALostPacket)
{
    Make(std::make_unique<transport::H264Depacketizer>(), true);
    Feed(RtpPacket(1, 100, true, {0x41, 0x01}));
    // 2 never comes; the units after it arrive once enough packets are held.
    for (uint16_t seq = 3; seq < 3 + 8; ++seq) Feed(RtpPacket(seq, 100u * seq, true, {0x41, uint8_t(seq)}));
    // One unit before the hole plus the eight from 3 to 10, so the window must give up by the time
    // eight packets are held. ASSERT, because back() below needs a non-empty vector.
    ASSERT_EQ(got_.size(), 9u);
    EXPECT_EQ(got_.back().bytes, (Bytes{0x41, 10}));
    EXPECT_EQ(source_->Counters().gaps, 1u);
}

TEST_F(SourceFixture, SequenceNumbersWrapAround)
{
    Make(std::make_unique<transport::H264Depacketizer>(), true);
    // From 65535 to 0 is a step of one modulo 65536. A plain comparison would take 0 for a late
    // packet and drop it.
    Feed(RtpPacket(65535, 100, false, kFuStart));
    Feed(RtpPacket(0, 100, false, kFuMiddle));
    Feed(RtpPacket(1, 100, true, kFuEnd));
    EXPECT_EQ(Units(), std::vector<Bytes>{kIdr});
}

TEST_F(SourceFixture, ASsrcChangeResetsTheStream)
{
    Make(std::make_unique<transport::H264Depacketizer>(), false);
    // The last two arguments are payload type and SSRC. Both fragments carry timestamp 100, so the
    // timestamp cannot tell the two senders apart.
    Feed(RtpPacket(100, 100, false, kFuStart, 96, 1));
    Feed(RtpPacket(7, 100, true, kFuEnd, 96, 2));  // a new sender: its end fragment has no start
    Feed(RtpPacket(8, 200, true, {0x41, 0x03}, 96, 2));
    EXPECT_EQ(Units(), std::vector<Bytes>{(Bytes{0x41, 0x03})});
    EXPECT_EQ(source_->Ssrc(), 2u);
}

TEST_F(SourceFixture, APieceLargerThanTheBufferIsCutAndCounted)
{
    Make(std::make_unique<transport::PerPacketDepacketizer>(), false, 3);
    Feed(RtpPacket(1, 100, true, {1, 2, 3, 4, 5}));
    // OnFrame has already asked again by now, so a size of 1 also shows that the two cut bytes do
    // not arrive as a unit of their own.
    ASSERT_EQ(got_.size(), 1u);
    EXPECT_EQ(got_[0].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(got_[0].truncated, 2u);
}

TEST_F(SourceFixture, ManyUnitsOfOnePacketAreDeliveredWithoutRecursion)
{
    Make(std::make_unique<transport::H264Depacketizer>(), false);
    // 0x78 opens an aggregation packet (STAP-A). Each unit adds a two-byte size and two bytes of
    // data, so 200 units make 801 bytes.
    Bytes stap = {0x78};
    for (int i = 0; i < 200; ++i) stap.insert(stap.end(), {0x00, 0x02, 0x41, uint8_t(i)});
    Feed(RtpPacket(1, 100, true, stap));
    EXPECT_EQ(got_.size(), 200u);
    // Every callback asks for the next unit, yet must return before that unit is delivered;
    // otherwise the stack would grow with the number of units in a packet.
    EXPECT_EQ(maxDepth_, 1);
}

TEST_F(SourceFixture, UnitsWaitUntilTheyAreAskedFor)
{
    // Set before any packet is fed, so the read issued by Make is the sole one outstanding.
    readAgain_ = false;
    Make(std::make_unique<transport::H264Depacketizer>(), false);
    Feed(RtpPacket(1, 100, true, {0x78, 0x00, 0x01, 0x67, 0x00, 0x01, 0x68}));
    ASSERT_EQ(got_.size(), 1u);
    // No new packet is fed: the second unit was kept from the first one and comes out during this
    // call.
    Read();
    ASSERT_EQ(got_.size(), 2u);
    EXPECT_EQ(got_[1].bytes, (Bytes{0x68}));
}

TEST_F(SourceFixture, MarkerJoinedUnitsSkipTheRestOfAUnitAfterALoss)
{
    Make(std::make_unique<transport::MarkerJoinDepacketizer>(), false);
    Feed(RtpPacket(1, 100, false, {0xA0}));
    Feed(RtpPacket(2, 100, true, {0xA1}));
    Feed(RtpPacket(3, 200, false, {0xB0}));
    // The marker on 5 ends the damaged unit, which lets the next one start afresh at 6. B0 and B2
    // must not be joined across the hole.
    Feed(RtpPacket(5, 200, true, {0xB2}));  // 4 lost: the unit of timestamp 200 is incomplete
    Feed(RtpPacket(6, 300, false, {0xC0}));
    Feed(RtpPacket(7, 300, true, {0xC1}));
    EXPECT_EQ(Units(), (std::vector<Bytes>{{0xA0, 0xA1}, {0xC0, 0xC1}}));
}

TEST_F(SourceFixture, JpegFragmentsWithAnOffsetGapAreDropped)
{
    Make(std::make_unique<transport::JpegDepacketizer>(), false, 4096);
    // The eight-byte RTP JPEG header: type-specific byte, 24-bit fragment offset, type, Q, then
    // width and height in units of 8 pixels, so 2 and 2 mean 16 by 16.
    auto header = [](uint32_t offset) {
        return Bytes{0x00, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), 1, 50, 2, 2};
    };
    Feed(RtpPacket(1, 100, false, Concat({header(0), {1, 2}})));
    Feed(RtpPacket(2, 100, true, Concat({header(3), {3}})));  // offset 3, but 2 bytes came
    // The sequence numbers are consecutive, so the offset alone reveals the missing byte.
    EXPECT_TRUE(got_.empty());
    Feed(RtpPacket(3, 200, false, Concat({header(0), {1, 2}})));
    Feed(RtpPacket(4, 200, true, Concat({header(2), {3}})));
    ASSERT_EQ(got_.size(), 1u);
    const Bytes& image = got_[0].bytes;
    EXPECT_EQ((Bytes{image[0], image[1]}), (Bytes{0xFF, 0xD8}));
    // The payloads hold just the scan bytes 1, 2, 3. The start marker FF D8 and the end marker FF
    // D9 are added by the depacketizer.
    EXPECT_EQ(Bytes(image.end() - 5, image.end()), (Bytes{1, 2, 3, 0xFF, 0xD9}));
}

TEST_F(SourceFixture, PresentationTimesFollowTimestampsThenTheSenderReport)
{
    Make(std::make_unique<transport::PerPacketDepacketizer>(), false);
    Feed(RtpPacket(1, 90000, true, {1}));
    Feed(RtpPacket(2, 90000 + 45000, true, {2}));
    ASSERT_EQ(got_.size(), 2u);
    // The microsecond difference may be negative when a second boundary lies between the two;
    // adding it to the seconds still gives 45000 / 90000 = 0.5.
    const double d = double(got_[1].pt.tv_sec - got_[0].pt.tv_sec) + (got_[1].pt.tv_usec - got_[0].pt.tv_usec) / 1e6;
    EXPECT_NEAR(d, 0.5, 1e-6);
    EXPECT_FALSE(source_->hasBeenSynchronizedUsingRTCP());
    // NTP 2024-01-01 00:00:00 (3913056000 s since 1900) is RTP timestamp 180000.
    source_->OnSenderReport(3913056000u, 0x80000000u, 180000);
    EXPECT_TRUE(source_->hasBeenSynchronizedUsingRTCP());
    Feed(RtpPacket(3, 270000, true, {3}));
    ASSERT_EQ(got_.size(), 3u);
    // 270000 lies 90000 ticks, one second, after the report. The report's fraction 0x80000000 is
    // half a second, and 3913056000 - 2208988800 (1900 to 1970) is 1704067200, so the result is
    // 1704067201.5.
    EXPECT_EQ(got_[2].pt.tv_sec, 1704067200 + 1);
    EXPECT_EQ(got_[2].pt.tv_usec, 500000);
}

// A sender that holds its first picture back sends it with the next one: the next, which came
// on time, sets the times, so no time lies after the packet's arrival.
TEST_F(SourceFixture, APictureHeldBackAtTheStartPutsNoLaterTimeLate)
{
    Make(std::make_unique<transport::PerPacketDepacketizer>(), false);
    Feed(RtpPacket(1, 90000, true, {1}));
    Feed(RtpPacket(2, 90000 + 3600, true, {2}));  // 40 ms later
    // Read after both packets were fed, so it bounds their arrival. The packets are fed without a
    // pause, so the first arrival plus 40 ms would normally lie beyond it.
    const timeval after = rtspclock::WallClock();
    ASSERT_EQ(got_.size(), 2u);
    EXPECT_LE(UsOf(got_[1].pt), UsOf(after));
    EXPECT_LE(UsOf(got_[0].pt), UsOf(got_[1].pt));
}

TEST_F(SourceFixture, ForeignPayloadTypesAndBadHeadersAreIgnored)
{
    Make(std::make_unique<transport::PerPacketDepacketizer>(), false);
    Feed(RtpPacket(1, 100, true, {1}, 97));
    Feed(Bytes{0x40, 0x60, 0x00, 0x01});  // version 1, short
    // The final 3 counts itself, so three of the four payload bytes are padding and just the 7
    // remains.
    Bytes padded = RtpPacket(2, 100, true, {7, 0, 0, 3});
    padded[0] |= 0x20;  // padding: the last byte counts 3 padding bytes
    Feed(padded);
    EXPECT_EQ(Units(), std::vector<Bytes>{(Bytes{7})});
    // The packet with payload type 97 and the version 1 packet are counted here; the padded one is
    // valid.
    EXPECT_EQ(source_->Counters().packetsMalformed, 2u);
}

TEST_F(SourceFixture, ClosingTheSourceFromItsCallbackStopsDelivery)
{
    source_ = TransportRtpSource::createNew(*env_, 96, 90000, std::make_unique<transport::H264Depacketizer>(), false);
    // A lambda without captures is needed to pass as a plain function pointer, so it reaches the
    // test's state through statics. They are assigned below on each run, as their values would
    // outlive a repeated test.
    static TransportRtpSource** slot;
    static int calls;
    slot = &source_;
    calls = 0;
    unsigned char buffer[16];
    source_->getNextFrame(buffer, sizeof buffer,
                          [](void*, unsigned, unsigned, timeval, unsigned, timeval, ext::FrameFlags) {
                              ++calls;
                              // This destroys the source while its ProcessBufferedPacket is still
                              // on the stack, so that function must not touch the object once the
                              // callback returns. Clearing the slot afterwards keeps TearDown from
                              // closing it a second time.
                              Medium::close(*slot);
                              *slot = nullptr;
                          },
                          nullptr, nullptr, nullptr);
    // Three units in one packet: the first is delivered, then the source is gone.
    const Bytes packet = RtpPacket(1, 100, true, {0x78, 0x00, 0x01, 0x67, 0x00, 0x01, 0x68, 0x00, 0x01, 0x06});
    transport::TransportBufferedPacket* p = source_->GetPacketBuffer();
    p->appendData(packet.data(), unsigned(packet.size()));
    source_->ProcessBufferedPacket(p);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source_, nullptr);
}

// Whatever the loss (a whole unit, part of one, a payload the format rejects, held packets given
// up on by the reorder window), the first unit delivered after it is marked, and only that one.
TEST_F(SourceFixture, TheFirstUnitAfterALossIsMarked)
{
    const Bytes p1 = {0x41, 0x01}, p2 = {0x41, 0x02}, p3 = {0x41, 0x03}, p4 = {0x41, 0x04};
    // marks has one entry per delivered unit, not per packet. In "a fragment lost" five packets
    // give three units, and the mark falls on the one after the dropped unit. In "a payload
    // rejected" the lone 0x7C lacks its second header byte: no sequence number is missing, but the
    // next unit is marked all the same.
    const struct {
        const char* what;
        bool reorder;
        std::vector<Bytes> packets;
        std::vector<bool> marks;
    } cases[] = {
        {"no loss", false, {RtpPacket(1, 100, true, p1), RtpPacket(2, 200, true, p2)}, {false, false}},
        {"a whole unit lost", false,
         {RtpPacket(1, 100, true, p1), RtpPacket(3, 300, true, p3), RtpPacket(4, 400, true, p4)},
         {false, true, false}},
        {"a fragment lost", false,
         {RtpPacket(1, 100, true, p1), RtpPacket(2, 200, false, kFuStart), RtpPacket(4, 200, true, kFuEnd),
          RtpPacket(5, 300, true, p3), RtpPacket(6, 400, true, p4)},
         {false, true, false}},
        {"a payload rejected", false,
         {RtpPacket(1, 100, true, p1), RtpPacket(2, 200, true, {0x7C}), RtpPacket(3, 300, true, p3)},
         {false, true}},
        {"reordered, nothing lost", true,
         {RtpPacket(1, 100, true, p1), RtpPacket(3, 300, true, p3), RtpPacket(2, 200, true, p2)},
         {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets an empty list and a source of its own, so neither units nor a pending
        // loss mark carry over.
        got_.clear();
        Make(std::make_unique<transport::H264Depacketizer>(), c.reorder);
        for (const Bytes& packet : c.packets) Feed(packet);
        EXPECT_EQ(AfterLoss(), c.marks);
        Medium::close(source_);
        // Keeps TearDown from closing the last case's source again.
        source_ = nullptr;
    }
}

TEST_F(SourceFixture, TheReorderWindowGivingUpOnAPacketMarksTheNextUnit)
{
    Make(std::make_unique<transport::H264Depacketizer>(), true);
    Feed(RtpPacket(1, 100, true, {0x41, 0x01}));
    // 2 never comes: 3 to 10 are held until the window gives up on it.
    for (uint16_t seq = 3; seq <= 10; ++seq) Feed(RtpPacket(seq, 100u * seq, true, {0x41, uint8_t(seq)}));
    // Unit 1 plus the eight held ones. The indexed checks below rely on this count.
    ASSERT_EQ(got_.size(), 9u);
    EXPECT_FALSE(got_[0].flags & ext::kFrameAfterLoss);
    EXPECT_EQ(got_[1].bytes, (Bytes{0x41, 0x03}));
    EXPECT_TRUE(got_[1].flags & ext::kFrameAfterLoss);
    // Starts at 2 because got_[1], the unit of packet 3, carries the mark; the others released
    // with it must not.
    for (size_t i = 2; i < got_.size(); ++i) EXPECT_FALSE(got_[i].flags & ext::kFrameAfterLoss) << i;
}
