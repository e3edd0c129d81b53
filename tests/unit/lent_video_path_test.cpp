// The video path without intermediate copies: the RTP source lends each assembled NAL unit, the
// frame handler appends it to the access unit, and the finished access unit is handed to the
// driver's buffer. Real streams, packetized with aggregation and fragmentation packets, must give
// the same frames as the copying path (each unit read into the buffer, then ProcessFrame).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/H264Depacketizer.h"
#include "platform/rtsp/H265Depacketizer.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UnitTarget.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "rtsp/H264PacketHandler.h"
#include "rtsp/AccessUnitPacketHandler.h"
#include "rtsp/H265PacketHandler.h"
#include "tests/unit/HandlerHarness.h"
#include "tests/unit/rtsp_test_util.h"

namespace {

using rtsptest::RtpPacket;

constexpr size_t kAggregateBelow = 80;   // units this small share an aggregation packet
constexpr size_t kFragmentPayload = 96;  // larger units are cut into fragments of this size

// How one codec's units are put into RTP payloads (RFC 6184 STAP-A/FU-A, RFC 7798 AP/FU).
struct Packetizer {
    std::function<ByteVector()> aggregationHeader;
    std::function<ByteVector(const ByteVector& unit, bool start, bool end)> fragmentHeader;
    size_t unitHeader;  // NAL header bytes that a fragment carries in its own headers
};

const Packetizer kH264{[] { return ByteVector{0x78}; },
                       [](const ByteVector& u, bool start, bool end) {
                           return ByteVector{uint8_t((u[0] & 0xE0) | 28),
                                             uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | (u[0] & 0x1F))};
                       },
                       1};
const Packetizer kH265{[] { return ByteVector{48 << 1, 0x01}; },
                       [](const ByteVector& u, bool start, bool end) {
                           return ByteVector{uint8_t((u[0] & 0x81) | (49 << 1)), u[1],
                                             uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | ((u[0] >> 1) & 0x3F))};
                       },
                       2};

// The units as RTP packets: runs of small units aggregated, large ones fragmented, the rest whole.
std::vector<ByteVector> Packetize(const std::vector<ByteVector>& units, const Packetizer& how, int& aggregated,
                                  int& fragmented)
{
    std::vector<ByteVector> packets;
    uint16_t seq = 1;
    auto emit = [&](uint32_t ts, const ByteVector& payload) { packets.push_back(RtpPacket(seq++, ts, false, payload)); };
    for (size_t i = 0; i < units.size();) {
        const uint32_t ts = uint32_t(i) * 3000;
        if (units[i].size() < kAggregateBelow && i + 1 < units.size() && units[i + 1].size() < kAggregateBelow) {
            ByteVector payload = how.aggregationHeader();
            for (; i < units.size() && units[i].size() < kAggregateBelow; ++i) {
                payload.push_back(uint8_t(units[i].size() >> 8));
                payload.push_back(uint8_t(units[i].size()));
                payload.insert(payload.end(), units[i].begin(), units[i].end());
            }
            emit(ts, payload);
            ++aggregated;
            continue;
        }
        const ByteVector& unit = units[i++];
        if (unit.size() <= kFragmentPayload) {
            emit(ts, unit);
            continue;
        }
        for (size_t at = how.unitHeader; at < unit.size(); at += kFragmentPayload) {
            const size_t end = std::min(unit.size(), at + kFragmentPayload);
            ByteVector payload = how.fragmentHeader(unit, at == how.unitHeader, end == unit.size());
            payload.insert(payload.end(), unit.begin() + long(at), unit.begin() + long(end));
            emit(ts, payload);
        }
        ++fragmented;
    }
    return packets;
}

// A source lending its units to a frame handler, as the session driver reads H.264 and H.265:
// with a target, fragmented units are written into the handler's access unit as they arrive. A
// unit marked as following a loss drops the damaged pictures first.
class LentReader {
public:
    LentReader(std::unique_ptr<transport::Depacketizer> depacketizer, VideoMediaSessionPacketHandler& handler,
               MediaBuffer& video, transport::UnitTarget* target = nullptr)
        : handler_(handler), video_(video)
    {
        scheduler_.reset(FdSetTaskScheduler::createNew());
        env_ = BasicUsageEnvironment::createNew(*scheduler_);
        source_ = transport::TransportRtpSource::createNew(*env_, 96, 90000, std::move(depacketizer), false);
        source_->setLending(true);
        source_->SetUnitTarget(target);
        Read();
    }
    transport::TransportRtpSource& Source() { return *source_; }
    int AfterLoss() const { return afterLoss_; }
    ~LentReader()
    {
        Medium::close(source_);
        env_->reclaim();
    }

    void Feed(const ByteVector& packet) { source_->ProcessPacket(packet.data(), packet.size()); }
    const std::vector<DeliveredFrame>& Frames() const { return frames_; }
    int NotLent() const { return notLent_; }

private:
    void Read() { source_->getNextFrame(&untouched_, 1, OnUnit, this, nullptr, nullptr); }
    static void OnUnit(void* self, unsigned size, unsigned truncated, timeval, unsigned, timeval,
                       ext::FrameFlags flags)
    {
        auto* r = static_cast<LentReader*>(self);
        if (flags & ext::kFrameAfterLoss) {
            ++r->afterLoss_;
            r->handler_.DropDamagedPicture();
        }
        const unsigned char* lent = r->source_->lentFrame();
        if (!lent || truncated != 0 || r->untouched_ != 0x5A) ++r->notLent_;
        r->ms_ += 40;
        const uint32_t n = lent ? r->handler_.ProcessPiece(lent, size, r->ms_) : 0;
        if (n > 0 && r->handler_.KeyFrameSeen())
            r->frames_.push_back({ByteVector(r->video_.Data(), r->video_.Data() + n), r->handler_.GetFrameType(),
                                  r->handler_.GetTimestamp()});
        r->Read();
    }

    VideoMediaSessionPacketHandler& handler_;
    MediaBuffer& video_;
    std::unique_ptr<FdSetTaskScheduler> scheduler_;
    UsageEnvironment* env_ = nullptr;
    transport::TransportRtpSource* source_ = nullptr;
    uint8_t untouched_ = 0x5A;  // the caller's buffer, which a lending source never writes
    uint64_t ms_ = 0;
    std::vector<DeliveredFrame> frames_;
    int notLent_ = 0;
    int afterLoss_ = 0;
};

// Counts the units a handler takes to write in place.
template <typename Handler>
class CountingTarget : public Handler {
public:
    using Handler::Handler;
    bool OpenUnit(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) override
    {
        const bool taken = Handler::OpenUnit(head, headSize, data, size);
        *opened += taken;
        return taken;
    }
    int* opened = nullptr;
};

template <typename Handler>
std::unique_ptr<AccessUnitPacketHandler> Counting(MediaBuffer& buffer, int& opened)
{
    auto handler = std::make_unique<CountingTarget<Handler>>(&buffer);
    handler->opened = &opened;
    return handler;
}

struct StreamCase {
    const char* file;
    std::function<std::unique_ptr<VideoMediaSessionPacketHandler>(MediaBuffer&)> handler;
    std::function<std::unique_ptr<transport::Depacketizer>()> depacketizer;
    const Packetizer* packetizer;
};

bool SameFrame(const DeliveredFrame& a, const DeliveredFrame& b)
{
    return a.bytes == b.bytes && a.frameType == b.frameType && a.timestamp == b.timestamp;
}

}  // namespace

TEST(LentVideoPath, AggregatedAndFragmentedUnitsGiveTheFramesOfTheCopyingPath)
{
    const std::vector<StreamCase> cases = {
        {"streams/h264-main-160x96-bf2-slices2.264",
         [](MediaBuffer& b) { return std::make_unique<H264PacketHandler>(&b); },
         [] { return std::make_unique<transport::H264Depacketizer>(); }, &kH264},
        {"streams/h265-main-160x96-bf2.265",
         [](MediaBuffer& b) { return std::make_unique<ipcam::H265PacketHandler>(&b); },
         [] { return std::make_unique<transport::H265Depacketizer>(); }, &kH265},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<ByteVector> units = SplitAnnexB(ReadTestFile(c.file));
        ASSERT_GT(units.size(), 10u);

        MediaBuffer copyBuffer(kVideoBufferConfig);
        std::unique_ptr<VideoMediaSessionPacketHandler> copying = c.handler(copyBuffer);
        std::vector<DeliveredFrame> expected;
        uint64_t ms = 0;
        for (const ByteVector& unit : units) FeedVideo(*copying, copyBuffer, unit, ms += 40, expected);
        ASSERT_GE(expected.size(), 8u);

        int aggregated = 0, fragmented = 0;
        const std::vector<ByteVector> packets = Packetize(units, *c.packetizer, aggregated, fragmented);
        EXPECT_GT(aggregated, 0);  // the parameter sets at least
        EXPECT_GT(fragmented, 0);

        MediaBuffer lentBuffer(kVideoBufferConfig);
        lentBuffer.Resize(kVideoBufferConfig.initial);
        std::unique_ptr<VideoMediaSessionPacketHandler> lending = c.handler(lentBuffer);
        LentReader reader(c.depacketizer(), *lending, lentBuffer);
        for (const ByteVector& packet : packets) reader.Feed(packet);

        EXPECT_EQ(reader.NotLent(), 0);
        ASSERT_EQ(reader.Frames().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(SameFrame(reader.Frames()[i], expected[i])) << "frame " << i;
    }
}

// Lent pieces reach the buffer by the frame's storage, or by a copy where the buffer keeps its
// own (the handler's interface allows any buffer): the same frames either way, and the same as
// the copying path's.
TEST(LentVideoPath, FramesAreTheSameWhetherTheBufferTakesTheFramesStorageOrACopy)
{
    class KeepingBuffer : public MediaBuffer {
    public:
        using MediaBuffer::MediaBuffer;
        bool ExchangeStorage(MallocBytes&, uint32_t&) override { return false; }
    };
    const std::vector<ByteVector> units = SplitAnnexB(ReadTestFile("streams/h264-main-160x96-bf2-slices2.264"));
    MediaBuffer copying(kVideoBufferConfig), trading(kVideoBufferConfig);
    KeepingBuffer keeping(kVideoBufferConfig);
    H264PacketHandler viaBuffer(&copying), toTrading(&trading), toKeeping(&keeping);
    std::vector<DeliveredFrame> expected, fromTrading, fromKeeping;
    auto lend = [](H264PacketHandler& handler, MediaBuffer& buffer, const ByteVector& unit, uint64_t ms,
                   std::vector<DeliveredFrame>& frames) {
        const uint32_t n = handler.ProcessPiece(unit.data(), uint32_t(unit.size()), ms);
        if (n > 0 && handler.KeyFrameSeen())
            frames.push_back({ByteVector(buffer.Data(), buffer.Data() + n), handler.GetFrameType(),
                              handler.GetTimestamp()});
    };
    uint64_t ms = 0;
    for (const ByteVector& unit : units) {
        ms += 40;
        FeedVideo(viaBuffer, copying, unit, ms, expected);
        lend(toTrading, trading, unit, ms, fromTrading);
        lend(toKeeping, keeping, unit, ms, fromKeeping);
    }
    ASSERT_GE(expected.size(), 8u);
    ASSERT_EQ(fromTrading.size(), expected.size());
    ASSERT_EQ(fromKeeping.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(SameFrame(fromTrading[i], expected[i])) << i;
        EXPECT_TRUE(SameFrame(fromKeeping[i], expected[i])) << i;
    }
}

// Fragmented slices written into the access unit as their packets arrive (opening ones into a frame
// of their own, further ones behind the current frame's units) give the frames of the gathering
// path: without loss, with any one packet lost (loss marks the next unit and drops the damaged
// pictures exactly as when the source gathers), and with the target taken away and given back in
// the middle of a unit.
TEST(LentVideoPath, UnitsWrittenInPlaceGiveTheFramesOfTheGatheringPathWithAndWithoutLoss)
{
    struct Case {
        const char* file;
        std::function<std::unique_ptr<AccessUnitPacketHandler>(MediaBuffer&, int& opened)> handler;
        std::function<std::unique_ptr<transport::Depacketizer>()> depacketizer;
        const Packetizer* packetizer;
    };
    const std::vector<Case> cases = {
        {"streams/h264-main-160x96-bf2-slices2.264",
         Counting<H264PacketHandler>,
         [] { return std::make_unique<transport::H264Depacketizer>(); }, &kH264},
        {"streams/h265-main-160x96-bf2.265",
         Counting<ipcam::H265PacketHandler>,
         [] { return std::make_unique<transport::H265Depacketizer>(); }, &kH265},
    };
    struct Run {
        std::vector<DeliveredFrame> frames;
        int afterLoss = 0;
        int opened = 0;
    };
    // skip: the packet lost (none when past the end); detach: the packet before which the target is
    // taken away, given back after the next one.
    auto run = [](const Case& c, const std::vector<ByteVector>& packets, bool inPlace, size_t skip, size_t detach) {
        MediaBuffer buffer(kVideoBufferConfig);
        buffer.Resize(kVideoBufferConfig.initial);
        int opened = 0;
        std::unique_ptr<AccessUnitPacketHandler> handler = c.handler(buffer, opened);
        transport::UnitTarget* target = inPlace ? handler.get() : nullptr;
        LentReader reader(c.depacketizer(), *handler, buffer, target);
        for (size_t i = 0; i < packets.size(); ++i) {
            if (i == detach) reader.Source().SetUnitTarget(nullptr);
            if (i == detach + 2) reader.Source().SetUnitTarget(target);
            if (i != skip) reader.Feed(packets[i]);
        }
        EXPECT_EQ(reader.NotLent(), 0);
        reader.Source().SetUnitTarget(nullptr);
        return Run{reader.Frames(), reader.AfterLoss(), opened};
    };
    auto same = [](const Run& a, const Run& b) {
        if (a.frames.size() != b.frames.size() || a.afterLoss != b.afterLoss) return false;
        for (size_t i = 0; i < a.frames.size(); ++i)
            if (!SameFrame(a.frames[i], b.frames[i])) return false;
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        int aggregated = 0, fragmented = 0;
        const std::vector<ByteVector> packets =
            Packetize(SplitAnnexB(ReadTestFile(c.file)), *c.packetizer, aggregated, fragmented);
        const size_t none = packets.size();
        const Run gathered = run(c, packets, false, none, none);
        const Run inPlace = run(c, packets, true, none, none);
        ASSERT_GE(gathered.frames.size(), 8u);
        EXPECT_TRUE(same(inPlace, gathered));
        EXPECT_GE(inPlace.opened, fragmented / 2);  // the slices among the fragmented units
        int lossesThatCost = 0;
        for (size_t lost = 0; lost < packets.size(); ++lost) {
            const Run expected = run(c, packets, false, lost, none);
            EXPECT_TRUE(same(run(c, packets, true, lost, none), expected)) << "packet " << lost << " lost";
            lossesThatCost += expected.frames.size() < gathered.frames.size();
        }
        EXPECT_GT(lossesThatCost, 0);
        for (size_t at = 0; at + 2 < packets.size(); ++at)
            EXPECT_TRUE(same(run(c, packets, true, none, at), gathered)) << "target away at packet " << at;
    }
}
