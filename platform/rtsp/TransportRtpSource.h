// The common RTP reception work of every payload format (RFC 3550): packet validation, SSRC,
// sequence order (with a small reorder window on UDP), duplicate and late drops, loss inside a
// unit, presentation times and reception statistics. The format's Depacketizer turns payloads
// into pieces; this class assembles the pieces into units (or has the reader's UnitTarget
// assemble fragmented ones in place) and delivers one unit per getNextFrame.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/rtsp/Depacketizer.h"
#include "platform/rtsp/FramedSource.h"
#include "platform/rtsp/TransportBufferedPacket.h"
#include "platform/rtsp/UnitTarget.h"

namespace transport {

// RFC 3550 section 6.4.1 report block values, and the counters behind them.
struct ReceptionReport {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t extendedHighestSeq = 0;
    uint32_t jitter = 0;
};

struct RtpSourceCounters {
    uint64_t packetsReceived = 0;
    uint64_t packetsMalformed = 0;     // bad header, or a payload the format rejects
    uint64_t packetsDuplicateOrLate = 0;
    uint64_t packetsReordered = 0;     // put back in order by the window
    uint64_t gaps = 0;                 // sequence gaps (lost packets)
    uint64_t unitsDelivered = 0;
    uint64_t unitsDropped = 0;         // incomplete units and queue overflow
};

class TransportRtpSource : public FramedSource {
public:
    // reorder: hold out-of-order packets in a small window (UDP); without it every sequence gap
    // is a loss at once (TCP).
    static TransportRtpSource* createNew(UsageEnvironment& env, uint8_t payloadType, unsigned timestampFrequency,
                                         std::unique_ptr<Depacketizer> depacketizer, bool reorder);

    // The packet buffer to fill (a socket read or appendData) and hand back through
    // ProcessBufferedPacket. The source owns it.
    TransportBufferedPacket* GetPacketBuffer();
    void ProcessBufferedPacket(TransportBufferedPacket* packet);
    // A packet read where it lies (an interleaved frame in the transport's read buffer); the
    // bytes are not kept beyond the call.
    void ProcessPacket(const uint8_t* data, size_t size);

    // Fragmented units are assembled in the target while the reader takes lent units as they
    // come (it waits, nothing is queued, no loss is to be reported); the rest, and every unit
    // without a target, here. The target stays in use until it is replaced or cleared (null).
    void SetUnitTarget(UnitTarget* target);

    // Presentation times come from the sender's clock once an RTCP sender report has arrived.
    bool hasBeenSynchronizedUsingRTCP() const { return synchronizedByRtcp_; }
    void OnSenderReport(uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtpTimestamp);
    void OnBye();
    // Clears every piece of per-stream state; reading resumes at the next unit start.
    void Reset();

    bool HasSsrc() const { return haveSsrc_; }
    uint32_t Ssrc() const { return ssrc_; }
    // Accept only this SSRC from now on (from SETUP's Transport header); changes of it then
    // count as foreign packets.
    void SetExpectedSsrc(uint32_t ssrc);
    unsigned TimestampFrequency() const { return frequency_; }
    uint8_t PayloadType() const { return payloadType_; }
    // The presentation time of an RTP timestamp under the current mapping; false before any packet.
    bool PresentationTimeOf(uint32_t rtpTimestamp, timeval& out) const;
    // Makes the report block for a receiver report and starts the next reporting interval.
    ReceptionReport MakeReceptionReport();
    bool HasReceivedPackets() const { return stats_.received > 0; }
    const RtpSourceCounters& Counters() const { return counters_; }

protected:
    TransportRtpSource(UsageEnvironment& env, uint8_t payloadType, unsigned timestampFrequency,
                       std::unique_ptr<Depacketizer> depacketizer, bool reorder);
    ~TransportRtpSource() override;
    void doGetNextFrame() override;

private:
    struct Unit {
        std::vector<uint8_t> bytes;
        timeval presentationTime{};
        bool afterLoss = false;
        const uint8_t* placed = nullptr;  // the unit lies in the target instead of bytes
        size_t placedSize = 0;
    };
    static constexpr unsigned kWindowSlots = 32;
    static constexpr unsigned kGiveUpAfter = 8;       // held packets before a missing one counts as lost
    static constexpr int kMaxMisorder = 100;          // further behind: the sender restarted
    static constexpr size_t kMaxQueuedUnits = 256;
    static constexpr size_t kMaxUnitSize = 8 * 1024 * 1024;

    void Accept(const uint8_t* data, size_t size);
    void DeliverQueued(const std::shared_ptr<bool>& alive);
    void Handle(const RtpPacketView& view);
    void HandleAfterGap(const RtpPacketView& view);
    void Drain();
    void FlushWindow();
    void Assemble(const PayloadPiece& piece, const std::vector<uint8_t>& prefix, bool firstInPacket,
                  const RtpPacketView& view, const timeval& pt);
    void StartUnit(uint32_t timestamp, const timeval& pt);
    void Append(const uint8_t* data, size_t size);
    bool OpenInTarget(const PayloadPiece& piece);
    void TakeBackFromTarget();
    void EmitUnit();
    void DropUnit();
    void DeliverOne();
    void Recycle(std::vector<uint8_t>&& bytes);
    void UpdateStats(const RtpPacketView& view);
    timeval ComputePresentationTime(uint32_t rtpTimestamp);
    int64_t Extend(uint32_t rtpTimestamp) const;
    std::vector<uint8_t> TakeBuffer();
    void LogDrop(const char* what);

    const uint8_t payloadType_;
    const unsigned frequency_;
    std::unique_ptr<Depacketizer> depacketizer_;
    const bool reorder_;

    TransportBufferedPacket receive_;
    bool haveSsrc_ = false;
    bool ssrcFixed_ = false;
    uint32_t ssrc_ = 0;

    // Sequence order.
    bool haveSeq_ = false;
    uint16_t nextSeq_ = 0;
    bool gap_ = false;
    struct Slot {
        bool used = false;
        uint16_t seq = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Slot> window_;
    unsigned held_ = 0;

    // Timing: RTP timestamps extended to 64 bits around the latest one.
    bool haveTiming_ = false;
    uint32_t lastTimestamp_ = 0;
    int64_t lastExtended_ = 0;
    int64_t anchorExtended_ = 0;
    int64_t anchorUs_ = 0;  // wall clock (microseconds since 1970) at the anchor timestamp
    bool synchronizedByRtcp_ = false;

    // Assembly.
    bool inUnit_ = false;
    uint32_t unitTimestamp_ = 0;
    timeval unitPt_{};
    int64_t unitFragmentBytes_ = 0;
    std::vector<uint8_t> unit_;
    UnitTarget* target_ = nullptr;
    bool unitInTarget_ = false;  // the open unit's bytes are in the target, not in unit_
    size_t targetBytes_ = 0;
    bool skippingJoined_ = false;
    uint32_t skipTimestamp_ = 0;

    // Data was lost since the last unit queued: the next one is marked.
    bool lossPending_ = false;
    std::deque<Unit> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    std::vector<uint8_t> lent_;  // the unit lent to the reader, kept until the next delivery

    // RFC 3550 appendix A.1 and A.8.
    struct Stats {
        uint64_t received = 0;
        uint32_t baseSeq = 0;
        uint32_t maxSeq = 0;
        uint32_t cycles = 0;
        uint64_t expectedPrior = 0;
        uint64_t receivedPrior = 0;
        double jitter = 0;
        int64_t lastTransit = 0;
        bool haveTransit = false;
    } stats_;
    RtpSourceCounters counters_;
    unsigned loggedDrops_ = 0;
};

}  // namespace transport
