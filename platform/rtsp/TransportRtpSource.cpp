/*
 * Turns incoming RTP packets into whole media units and hands them to a reader one at a time. A
 * packet passes header, payload type and SSRC checks in Accept, is put in sequence order, is timed
 * and parsed in Handle, and its pieces are joined in Assemble until EmitUnit queues the result.
 * Delivery is a separate last step, run after the packet is fully processed or when the reader
 * asks for a frame. Two flags link the stages: gap_ carries a sequence break into Handle, and
 * lossPending_ stays set until the next queued unit is marked with it.
 */
#include "platform/rtsp/TransportRtpSource.h"

#include <cstring>

#include "platform/rtsp/Clock.h"

namespace transport {

namespace {

constexpr int64_t kNtpToUnixSeconds = 2208988800LL;  // 1900 to 1970
// A packet this much sooner than its time predicts was never held back at the start: the
// sender's clock stepped.
constexpr int64_t kMaxAnchorMoveUs = 250000;

int64_t WallUs()
{
    timeval tv = rtspclock::WallClock();
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Splits microseconds so that tv_usec stays within 0 to 999999 for times before 1970 too. Division
// truncates toward zero, so -1 gives second 0 and remainder -1, which becomes second -1 and 999999
// microseconds.
timeval ToTimeval(int64_t us)
{
    timeval tv{};
    int64_t sec = us / 1000000;
    int64_t rem = us % 1000000;
    if (rem < 0) {
        rem += 1000000;
        --sec;
    }
    tv.tv_sec = decltype(tv.tv_sec)(sec);
    tv.tv_usec = decltype(tv.tv_usec)(rem);
    return tv;
}

}  // namespace

TransportRtpSource* TransportRtpSource::createNew(UsageEnvironment& env, uint8_t payloadType,
                                                  unsigned timestampFrequency,
                                                  std::unique_ptr<Depacketizer> depacketizer, bool reorder)
{
    // Handle and Reset use the depacketizer without a null check, so a source is not made without
    // one.
    if (!depacketizer) return nullptr;
    return new TransportRtpSource(env, payloadType, timestampFrequency, std::move(depacketizer), reorder);
}

// A zero frequency becomes 90000 because the time conversions divide by it. Without reordering the
// window stays empty, and Accept returns before the code that indexes it.
TransportRtpSource::TransportRtpSource(UsageEnvironment& env, uint8_t payloadType, unsigned timestampFrequency,
                                       std::unique_ptr<Depacketizer> depacketizer, bool reorder)
    : FramedSource(env),
      payloadType_(payloadType),
      frequency_(timestampFrequency ? timestampFrequency : 90000),
      depacketizer_(std::move(depacketizer)),
      reorder_(reorder)
{
    if (reorder_) window_.resize(kWindowSlots);
}

TransportRtpSource::~TransportRtpSource() = default;

TransportBufferedPacket* TransportRtpSource::GetPacketBuffer()
{
    return &receive_;
}

void TransportRtpSource::SetExpectedSsrc(uint32_t ssrc)
{
    // The reset must come before the new value is stored: it clears the sequence, timing and
    // statistics that belong to the previous SSRC. Setting the same SSRC again keeps them.
    if (haveSsrc_ && ssrc_ != ssrc) Reset();
    ssrc_ = ssrc;
    haveSsrc_ = true;
    ssrcFixed_ = true;
}

// Units already queued may still lie in the old target, so their bytes are copied out before
// AbandonUnit gives up the place. An open unit is taken back first and goes on in unit_. The
// target pointer changes last, since these steps still use the old one.
void TransportRtpSource::SetUnitTarget(UnitTarget* target)
{
    if (target == target_) return;
    if (unitInTarget_) TakeBackFromTarget();
    for (Unit& unit : queue_) {
        if (!unit.placed) continue;
        unit.bytes.assign(unit.placed, unit.placed + unit.placedSize);
        unit.placed = nullptr;
        target_->AbandonUnit();
    }
    target_ = target;
}

// Units already queued stay deliverable and counters_ keeps its totals; the per-stream statistics
// start again. An SSRC fixed by SetExpectedSsrc survives, while a learned one is learned again
// from the next packet.
void TransportRtpSource::Reset()
{
    // A restarted stream: what follows does not continue what came before.
    if (haveSeq_) lossPending_ = true;
    haveSeq_ = false;
    gap_ = false;
    for (Slot& slot : window_) slot.used = false;
    held_ = 0;
    haveTiming_ = false;
    synchronizedByRtcp_ = false;
    if (inUnit_) DropUnit();
    inUnit_ = false;
    skippingJoined_ = false;
    stats_ = Stats{};
    if (!ssrcFixed_) haveSsrc_ = false;
    depacketizer_->Reset();
}

void TransportRtpSource::LogDrop(const char* what)
{
    // One line for each of the first few drops of a stream; the counters hold the rest.
    if (loggedDrops_ >= 8) return;
    ++loggedDrops_;
    envir() << "RTP payload type " << unsigned(payloadType_) << ": dropped " << what << "\n";
}

void TransportRtpSource::ProcessBufferedPacket(TransportBufferedPacket* packet)
{
    if (!packet) return;
    std::shared_ptr<bool> alive = aliveToken();
    Accept(packet->Data(), packet->DataSize());
    packet->Reset();
    DeliverQueued(alive);
}

void TransportRtpSource::ProcessPacket(const uint8_t* data, size_t size)
{
    if (!data) return;
    std::shared_ptr<bool> alive = aliveToken();
    Accept(data, size);
    DeliverQueued(alive);
}

void TransportRtpSource::DeliverQueued(const std::shared_ptr<bool>& alive)
{
    // The token is tested before any member is read, so the order of these conditions matters. At
    // most one unit is delivered from here; further ones wait for doGetNextFrame.
    if (*alive && isCurrentlyAwaitingData() && !queue_.empty()) DeliverOne();
}

void TransportRtpSource::Accept(const uint8_t* data, size_t size)
{
    std::optional<RtpPacketView> view = ParseRtpPacket(data, size);
    if (!view) {
        ++counters_.packetsMalformed;
        LogDrop("a packet with a bad RTP header");
        return;
    }
    if (view->payloadType != payloadType_) {
        ++counters_.packetsMalformed;
        return;
    }
    if (!haveSsrc_) {
        haveSsrc_ = true;
        ssrc_ = view->ssrc;
    } else if (view->ssrc != ssrc_) {
        if (ssrcFixed_) {
            ++counters_.packetsMalformed;
            return;
        }
        Reset();
        haveSsrc_ = true;
        ssrc_ = view->ssrc;
    }
    ++counters_.packetsReceived;
    const uint16_t seq = view->sequenceNumber;
    if (!haveSeq_) {
        haveSeq_ = true;
        nextSeq_ = seq;
    }
    // The signed 16-bit difference handles wraparound: with 65535 expected, sequence number 1
    // gives 2 (ahead), and with 1 expected, 65535 gives -2 (behind).
    const int16_t delta = int16_t(uint16_t(seq - nextSeq_));
    if (!reorder_) {
        // From 1 to 99 behind is a duplicate or late packet and is dropped. At 100 or more behind,
        // the packet is taken as restarted numbering and goes through the gap path, like a jump
        // ahead.
        if (delta < 0 && delta > -kMaxMisorder) {
            ++counters_.packetsDuplicateOrLate;
            return;
        }
        if (delta != 0) {
            HandleAfterGap(*view);
            return;
        }
        nextSeq_ = uint16_t(seq + 1);
        UpdateStats(*view);
        Handle(*view);
        return;
    }
    if (delta == 0) {
        nextSeq_ = uint16_t(seq + 1);
        UpdateStats(*view);
        Handle(*view);
        Drain();
        return;
    }
    if (delta < 0) {
        if (delta > -kMaxMisorder) {
            ++counters_.packetsDuplicateOrLate;
            return;
        }
        // Far behind: the sender restarted its numbering.
        FlushWindow();
        HandleAfterGap(*view);
        return;
    }
    if (delta >= int(kWindowSlots)) {
        FlushWindow();
        HandleAfterGap(*view);
        return;
    }
    // Held packets are 1 to 31 ahead of nextSeq_, so no two of them share a slot, and a used slot
    // means this same number came before. Since 65536 is a multiple of 32, this also holds across
    // the wrap.
    Slot& slot = window_[seq % kWindowSlots];
    if (slot.used) {
        ++counters_.packetsDuplicateOrLate;
        return;
    }
    // Statistics are taken when the packet arrives, because jitter depends on arrival time. Drain
    // therefore must not count the packet again when it leaves the window.
    UpdateStats(*view);
    slot.used = true;
    slot.seq = seq;
    slot.bytes.assign(data, data + size);
    ++held_;
    ++counters_.packetsReordered;
    // If 10 is missing and 11 to 18 are held, the eighth held packet ends the wait: nextSeq_
    // becomes 11, the gap is noted and Drain passes on all eight.
    if (held_ >= kGiveUpAfter) {
        // The missing packet is lost: go on from the oldest one held.
        for (unsigned i = 1; i < kWindowSlots; ++i) {
            uint16_t s = uint16_t(nextSeq_ + i);
            if (window_[s % kWindowSlots].used && window_[s % kWindowSlots].seq == s) {
                nextSeq_ = s;
                gap_ = true;
                ++counters_.gaps;
                break;
            }
        }
        Drain();
    }
}

// Accepts the packet as the new position in the sequence, whichever way the number jumped. gap_
// must be set before Handle, which consumes it to drop the open unit.
void TransportRtpSource::HandleAfterGap(const RtpPacketView& view)
{
    gap_ = true;
    ++counters_.gaps;
    nextSeq_ = uint16_t(view.sequenceNumber + 1);
    UpdateStats(view);
    Handle(view);
}

// Passes on held packets for as long as the numbers run without a hole, leaving nextSeq_ at the
// first one not held. The slot is marked free before its packet is handled, but its bytes stay in
// place, so the view made from them remains readable.
void TransportRtpSource::Drain()
{
    while (held_ > 0) {
        Slot& slot = window_[nextSeq_ % kWindowSlots];
        if (!slot.used || slot.seq != nextSeq_) return;
        slot.used = false;
        --held_;
        nextSeq_ = uint16_t(nextSeq_ + 1);
        std::optional<RtpPacketView> view = ParseRtpPacket(slot.bytes.data(), slot.bytes.size());
        if (view) Handle(*view);
    }
}

void TransportRtpSource::FlushWindow()
{
    // Hand on what is held, in order, with the gaps between counted as loss.
    while (held_ > 0) {
        bool found = false;
        for (unsigned i = 0; i < kWindowSlots; ++i) {
            uint16_t s = uint16_t(nextSeq_ + i);
            Slot& slot = window_[s % kWindowSlots];
            if (slot.used && slot.seq == s) {
                if (i != 0) gap_ = true;
                nextSeq_ = s;
                found = true;
                break;
            }
        }
        // If no held number lies within reach of nextSeq_, the window is emptied so that the loop
        // ends.
        if (!found) {
            for (Slot& slot : window_) slot.used = false;
            held_ = 0;
            return;
        }
        Drain();
    }
}

void TransportRtpSource::UpdateStats(const RtpPacketView& view)
{
    Stats& s = stats_;
    const uint16_t seq = view.sequenceNumber;
    if (s.received == 0) {
        s.baseSeq = seq;
        s.maxSeq = seq;
    } else {
        uint16_t forward = uint16_t(seq - uint16_t(s.maxSeq));
        // A step of less than 3000 forward moves the maximum; an older packet looks like a huge
        // step and leaves it alone. From 65535 to 0 the step is 1 and the number is smaller, so
        // cycles grows by 65536 and the extended maximum becomes 65536.
        if (forward < 3000) {
            if (seq < uint16_t(s.maxSeq)) s.cycles += 65536;
            s.maxSeq = seq;
        }
    }
    ++s.received;
    // Section 6.4.1 interarrival jitter, in timestamp units.
    const int64_t arrival = int64_t(double(rtspclock::MonotonicUs()) * frequency_ / 1e6);
    const int64_t transit = arrival - int64_t(view.timestamp);
    if (s.haveTransit) {
        int64_t d = transit - s.lastTransit;
        if (d < 0) d = -d;
        // The running mean moves a sixteenth of the way toward each new difference. When the
        // 32-bit RTP timestamp wraps, transit jumps by about 2^32; the limit keeps that jump out
        // of the jitter.
        if (d < (int64_t(1) << 31)) s.jitter += (double(d) - s.jitter) / 16.0;
    }
    s.lastTransit = transit;
    s.haveTransit = true;
}

// Each call closes an interval by storing the totals as the new prior values, so a call made for
// another purpose would shorten the next report's interval. Cumulative loss is clamped to the
// signed 24-bit range and can be negative when duplicates are counted.
ReceptionReport TransportRtpSource::MakeReceptionReport()
{
    Stats& s = stats_;
    ReceptionReport r;
    r.ssrc = ssrc_;
    const uint64_t extendedMax = uint64_t(s.cycles) + s.maxSeq;
    r.extendedHighestSeq = uint32_t(extendedMax);
    const uint64_t expected = s.received ? extendedMax - s.baseSeq + 1 : 0;
    int64_t lost = int64_t(expected) - int64_t(s.received);
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    r.cumulativeLost = int32_t(lost);
    const int64_t expectedInterval = int64_t(expected - s.expectedPrior);
    const int64_t receivedInterval = int64_t(s.received - s.receivedPrior);
    const int64_t lostInterval = expectedInterval - receivedInterval;
    s.expectedPrior = expected;
    s.receivedPrior = s.received;
    // The fraction is in 256ths: 100 expected and 95 received gives 5 * 256 / 100 = 12. With no
    // loss, or more received than expected, it is 0.
    r.fractionLost = (expectedInterval <= 0 || lostInterval <= 0) ? 0 : uint8_t((lostInterval << 8) / expectedInterval);
    r.jitter = uint32_t(s.jitter);
    return r;
}

// Places a 32-bit timestamp near the latest one through a signed difference, so wraps and older
// timestamps both work: after 0xFFFFFFF0, the timestamp 0x10 lies 32 ticks later.
int64_t TransportRtpSource::Extend(uint32_t rtpTimestamp) const
{
    return lastExtended_ + int32_t(rtpTimestamp - lastTimestamp_);
}

timeval TransportRtpSource::ComputePresentationTime(uint32_t rtpTimestamp)
{
    if (!haveTiming_) {
        haveTiming_ = true;
        lastTimestamp_ = rtpTimestamp;
        lastExtended_ = rtpTimestamp;
        anchorExtended_ = rtpTimestamp;
        anchorUs_ = WallUs();
    }
    const int64_t extended = Extend(rtpTimestamp);
    // The reference point moves forward only. A picture with an earlier timestamp than the last
    // still gets its own earlier time without pulling the reference back.
    if (extended > lastExtended_) {
        lastExtended_ = extended;
        lastTimestamp_ = rtpTimestamp;
    }
    // Time is the anchor plus the tick distance from it: at 90000 Hz, 3000 ticks past the anchor
    // add 33333 microseconds.
    int64_t us = anchorUs_ + int64_t(double(extended - anchorExtended_) * 1e6 / frequency_);
    if (!synchronizedByRtcp_) {
        // Until a sender report maps the clock, a packet is taken to leave when it arrives; a
        // packet the sender held back (the first picture of a session over TCP comes a picture
        // late) would put every later time late, so the packet that came soonest sets the anchor.
        const int64_t early = us - WallUs();
        if (early > 0 && early < kMaxAnchorMoveUs) {
            anchorUs_ -= early;
            us -= early;
        }
    }
    return ToTimeval(us);
}

// Reads the current mapping without changing it, so unlike ComputePresentationTime it moves
// neither the anchor nor the latest timestamp.
bool TransportRtpSource::PresentationTimeOf(uint32_t rtpTimestamp, timeval& out) const
{
    if (!haveTiming_) return false;
    out = ToTimeval(anchorUs_ + int64_t(double(Extend(rtpTimestamp) - anchorExtended_) * 1e6 / frequency_));
    return true;
}

void TransportRtpSource::OnSenderReport(uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtpTimestamp)
{
    // A report can come before the first packet. Marking timing as present here keeps
    // ComputePresentationTime from replacing the sender's clock with the local arrival time.
    if (!haveTiming_) {
        haveTiming_ = true;
        lastTimestamp_ = rtpTimestamp;
        lastExtended_ = rtpTimestamp;
    }
    anchorExtended_ = Extend(rtpTimestamp);
    // The NTP fraction counts in units of 2^-32 second, so 0x80000000 becomes 500000 microseconds.
    // The product is made in 64 bits, where it cannot overflow.
    anchorUs_ = (int64_t(ntpSeconds) - kNtpToUnixSeconds) * 1000000 +
                int64_t((uint64_t(ntpFraction) * 1000000) >> 32);
    synchronizedByRtcp_ = true;
}

void TransportRtpSource::OnBye()
{
    if (inUnit_) DropUnit();
    handleClosure();
}

void TransportRtpSource::Handle(const RtpPacketView& view)
{
    const timeval pt = ComputePresentationTime(view.timestamp);
    if (gap_) {
        gap_ = false;
        lossPending_ = true;
        if (inUnit_) DropUnit();
        // For joined payloads nothing shows whether a packet after the gap starts a unit, so the
        // rest of this timestamp is skipped. Assemble reads these two fields only for kJoined
        // pieces.
        skippingJoined_ = true;
        skipTimestamp_ = view.timestamp;
    }
    std::optional<ParsedPayload> parsed = depacketizer_->Parse(view);
    if (!parsed) {
        ++counters_.packetsMalformed;
        lossPending_ = true;
        const char* reason = depacketizer_->LastDropReason();
        LogDrop(reason ? reason : "a malformed payload");
        // A unit that this packet belonged to can no longer be complete.
        if (inUnit_) DropUnit();
        skippingJoined_ = true;
        skipTimestamp_ = view.timestamp;
        return;
    }
    bool first = true;
    for (const PayloadPiece& piece : parsed->pieces) {
        Assemble(piece, parsed->prefix, first, view, pt);
        first = false;
    }
}

// Reuses the memory of an earlier unit where there is one; clear() keeps the capacity, which saves
// allocations while a large unit grows.
std::vector<uint8_t> TransportRtpSource::TakeBuffer()
{
    if (spare_.empty()) return std::vector<uint8_t>();
    std::vector<uint8_t> v = std::move(spare_.back());
    spare_.pop_back();
    v.clear();
    return v;
}

void TransportRtpSource::StartUnit(uint32_t timestamp, const timeval& pt)
{
    if (unit_.capacity() == 0) unit_ = TakeBuffer();
    unit_.clear();
    inUnit_ = true;
    unitTimestamp_ = timestamp;
    unitPt_ = pt;
    unitFragmentBytes_ = 0;
}

void TransportRtpSource::Append(const uint8_t* data, size_t size)
{
    if (!inUnit_) return;
    // The limit covers the unit wherever it is being built. Once it is dropped, inUnit_ is false,
    // so the caller's later Append and EmitUnit calls for the same piece do nothing.
    if ((unitInTarget_ ? targetBytes_ : unit_.size()) + size > kMaxUnitSize) {
        DropUnit();
        LogDrop("a unit larger than the limit");
        return;
    }
    if (!size) return;
    if (unitInTarget_) {
        if (target_->AppendUnit(data, size)) {
            targetBytes_ += size;
            return;
        }
        TakeBackFromTarget();  // the target cannot keep it: the unit goes on here
    }
    unit_.insert(unit_.end(), data, data + size);
}

// Tries to have the target build the unit from its first fragment. On false the unit is still open
// and empty here, and Assemble goes on with the ordinary appends.
bool TransportRtpSource::OpenInTarget(const PayloadPiece& piece)
{
    if (!target_ || !lending() || !isCurrentlyAwaitingData() || !queue_.empty() || lossPending_) return false;
    const size_t size = size_t(piece.headSize) + piece.size;
    if (size > kMaxUnitSize || !target_->OpenUnit(piece.head, piece.headSize, piece.data, piece.size)) return false;
    unitInTarget_ = true;
    targetBytes_ = size;
    return true;
}

void TransportRtpSource::TakeBackFromTarget()
{
    size_t size = 0;
    const uint8_t* bytes = target_->CloseUnit(size);
    // The copy must be made before AbandonUnit, since the bytes belong to the target.
    unit_.assign(bytes, bytes + size);
    target_->AbandonUnit();
    unitInTarget_ = false;
}

void TransportRtpSource::Assemble(const PayloadPiece& piece, const std::vector<uint8_t>& prefix, bool firstInPacket,
                                  const RtpPacketView& view, const timeval& pt)
{
    const uint32_t ts = view.timestamp;
    switch (piece.kind) {
    case PieceKind::kComplete:
    case PieceKind::kFirst:
        if (inUnit_) DropUnit();
        StartUnit(ts, pt);
        // The target is offered only a first fragment with no prefix, because OpenUnit is given
        // just the piece's head and data. Complete pieces are built here.
        if (piece.kind == PieceKind::kFirst && prefix.empty() && OpenInTarget(piece)) {
            unitFragmentBytes_ = int64_t(piece.size);
            return;
        }
        if (firstInPacket) Append(prefix.data(), prefix.size());
        Append(piece.head, piece.headSize);
        Append(piece.data, piece.size);
        unitFragmentBytes_ = int64_t(piece.size);
        if (piece.kind == PieceKind::kComplete) EmitUnit();
        return;
    case PieceKind::kMiddle:
    case PieceKind::kLast:
        // Where the format gives an offset, it must equal the payload bytes gathered so far,
        // without head or prefix. After a first fragment of 1000 bytes, offset 1000 fits and 2400
        // reveals a hole. A negative offset turns the test off.
        if (!inUnit_ || ts != unitTimestamp_ ||
            (piece.fragmentOffset >= 0 && piece.fragmentOffset != unitFragmentBytes_)) {
            // A fragment without its start (an FU with only an end bit, or after a loss).
            if (inUnit_) DropUnit();
            return;
        }
        Append(piece.head, piece.headSize);
        Append(piece.data, piece.size);
        unitFragmentBytes_ += int64_t(piece.size);
        if (piece.kind == PieceKind::kLast) EmitUnit();
        return;
    case PieceKind::kJoined:
        // Skipping ends after the packet with the marker, or at the first packet with another
        // timestamp, which then starts a unit as usual.
        if (skippingJoined_) {
            if (ts == skipTimestamp_) {
                if (piece.marker) skippingJoined_ = false;
                return;
            }
            skippingJoined_ = false;
        }
        // A sender that never sets the marker bit: the timestamp change ends the unit.
        if (inUnit_ && ts != unitTimestamp_) EmitUnit();
        if (!inUnit_) StartUnit(ts, pt);
        Append(piece.data, piece.size);
        if (piece.marker) EmitUnit();
        return;
    }
}

void TransportRtpSource::EmitUnit()
{
    if (!inUnit_) return;
    inUnit_ = false;
    if (unitInTarget_) {
        // Opened with nothing queued, so it is the next unit lent.
        unitInTarget_ = false;
        size_t size = 0;
        const uint8_t* bytes = target_->CloseUnit(size);
        if (!bytes || size == 0) {
            target_->AbandonUnit();
            return;
        }
        queue_.push_back(Unit{{}, unitPt_, lossPending_, bytes, size});
        lossPending_ = false;
        return;
    }
    depacketizer_->Finish(unit_);
    // If Finish leaves nothing, no unit is queued and lossPending_ stays set for the next one.
    if (unit_.empty()) return;
    // A full queue gives up its oldest unit to make room. The loss then lies before the new front,
    // so that unit is marked rather than the one being added.
    if (queue_.size() >= kMaxQueuedUnits) {
        if (queue_.front().placed) target_->AbandonUnit();
        Recycle(std::move(queue_.front().bytes));
        queue_.pop_front();
        ++counters_.unitsDropped;
        if (!queue_.empty()) queue_.front().afterLoss = true;
    }
    queue_.push_back(Unit{std::move(unit_), unitPt_, lossPending_});
    lossPending_ = false;
    unit_ = TakeBuffer();
}

// Gives up the open unit wherever its bytes lie and records the loss for the next queued unit.
// Callers test inUnit_ first, so the drop counter rises once per unit.
void TransportRtpSource::DropUnit()
{
    lossPending_ = true;
    inUnit_ = false;
    unit_.clear();
    ++counters_.unitsDropped;
    if (unitInTarget_) {
        unitInTarget_ = false;
        target_->AbandonUnit();
    }
}

void TransportRtpSource::doGetNextFrame()
{
    if (!queue_.empty()) DeliverOne();
}

// Needs a non-empty queue, which both callers check. The unit leaves the queue and the frame
// fields are filled before afterGetting, because the reader may ask for the next frame from inside
// that call and so come back here.
void TransportRtpSource::DeliverOne()
{
    Unit unit = std::move(queue_.front());
    queue_.pop_front();
    const size_t size = unit.placed ? unit.placedSize : unit.bytes.size();
    if (lending()) {
        // The reader takes the unit where it lies; it stays until the next delivery.
        if (unit.placed) {
            fLent = unit.placed;
        } else {
            Recycle(std::move(lent_));
            lent_ = std::move(unit.bytes);
            fLent = lent_.data();
        }
        fFrameSize = unsigned(size);
        fNumTruncatedBytes = 0;
    } else {
        // A reader that does not borrow gets as much as fits: 1500 bytes into room for 1000 gives
        // a frame of 1000 with 500 reported as truncated. The remainder is not delivered later.
        const size_t copied = size <= fMaxSize ? size : fMaxSize;
        if (copied && fTo) std::memcpy(fTo, unit.placed ? unit.placed : unit.bytes.data(), copied);
        fFrameSize = unsigned(copied);
        fNumTruncatedBytes = unsigned(size - copied);
        if (unit.placed) target_->AbandonUnit();
        Recycle(std::move(unit.bytes));
    }
    fPresentationTime = unit.presentationTime;
    fDurationInMicroseconds = 0;
    fFrameFlags = unit.afterLoss ? ext::kFrameAfterLoss : ext::FrameFlags(0);
    ++counters_.unitsDelivered;
    afterGetting(this);
}

void TransportRtpSource::Recycle(std::vector<uint8_t>&& bytes)
{
    // Keeps at most 16 buffers for TakeBuffer; more are freed. A vector without capacity, as left
    // by a placed unit, is not worth keeping.
    if (bytes.capacity() != 0 && spare_.size() < 16) spare_.push_back(std::move(bytes));
}

}  // namespace transport
