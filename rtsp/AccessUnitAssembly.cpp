/*
 * Gathers slices into pooled frames and delivers a picture when the next one opens. A slice comes
 * in whole, or is staged: written straight into its frame, closed, and later recognised by its
 * address and size. StartPicture completes the earlier picture and makes room for the new one, and
 * AppendOpeningPiece must follow it to add the opening slice or, for a staged one, just its times.
 * Completed bytes leave through Emit, either by exchanging storage with the buffer or by copying.
 */
#include "rtsp/AccessUnitAssembly.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "rtsp/MediaSessionPacketHandler.h"

namespace {

constexpr uint32_t kStartCodeSize = 4;

}  // namespace

void AccessUnitAssembly::AppendToCurrent(const uint8_t* unit, uint32_t size, uint64_t ms)
{
    if (IsStaged(unit, size) && StagedAs(0, false)) {
        current_->SetTimestamp(ms);  // already in place behind its start code
        // Clearing the stage keeps the bytes in the current frame; AbandonStage would cut them off
        // again at stage_.from.
        stage_ = Stage{};
        return;
    }
    if (current_) current_->Append(unit, size, ms);
}

QM::IMediaFrame* AccessUnitAssembly::StageOpening(uint8_t frameType)
{
    AbandonStage();
    QM::SharedFrame frame = pool_.Acquire(frameType);
    if (!frame) return nullptr;
    stage_.frame = std::move(frame);
    stage_.opening = true;
    stage_.frameType = frameType;
    return stage_.frame.get();
}

bool AccessUnitAssembly::StageFurther()
{
    // An unfinished unit must be cut off first, so that the new one starts right behind the last
    // complete unit.
    AbandonStage();
    if (!current_) return false;
    // The stage shares the current frame instead of owning one; StagedAs later compares the two
    // pointers.
    stage_.frame = current_;
    return true;
}

bool AccessUnitAssembly::StageBytes(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size)
{
    if (!stage_.frame || stage_.closed) return false;
    QM::IMediaFrame& frame = *stage_.frame;
    // Taken before anything is written. For an opening slice it equals the length of the prefix
    // already in the frame; for a further slice it is where AbandonStage cuts the current frame
    // back.
    stage_.from = frame.Length();
    // The frame's timestamp is set when the unit is taken.
    if (headSize <= QM::VideoFrame::kMaxSize && size <= QM::VideoFrame::kMaxSize &&
        frame.Append(head, uint32_t(headSize), frame.GetTimestamp()) && frame.Extend(data, uint32_t(size)))
        return true;
    // The head may already be in the frame when the rest fails, so the partial unit is removed as
    // a whole.
    AbandonStage();
    return false;
}

bool AccessUnitAssembly::ExtendStage(const uint8_t* data, size_t size)
{
    return stage_.frame && !stage_.closed && size <= QM::VideoFrame::kMaxSize &&
           stage_.frame->Extend(data, uint32_t(size));
}

const uint8_t* AccessUnitAssembly::CloseStage(size_t& size)
{
    size = 0;
    if (!stage_.frame || !stage_.frame->Data()) return nullptr;
    // From here StageBytes and ExtendStage refuse more data, and IsStaged can match the unit.
    stage_.closed = true;
    // The start code is not part of the unit: with from at 40 and a frame length of 1044, the unit
    // is 1000 bytes at offset 44.
    size = stage_.frame->Length() - stage_.from - kStartCodeSize;
    return stage_.frame->Data() + stage_.from + kStartCodeSize;
}

void AccessUnitAssembly::AbandonStage()
{
    if (!stage_.frame) return;
    // An opening frame belongs to the stage alone and goes back to the pool. A further slice lies
    // in the current frame, whose earlier units must survive, so only the bytes from stage_.from
    // on are removed.
    if (stage_.opening)
        pool_.Release(stage_.frame);
    else
        stage_.frame->Truncate(stage_.from);
    stage_ = Stage{};
}

bool AccessUnitAssembly::IsStaged(const uint8_t* piece, uint32_t size) const
{
    if (!stage_.frame || !stage_.closed || !stage_.frame->Data()) return false;
    const QM::IMediaFrame& frame = *stage_.frame;
    // The comparison is by place and length, not by content, so a caller has to pass on exactly
    // what CloseStage returned.
    return piece == frame.Data() + stage_.from + kStartCodeSize &&
           size == frame.Length() - stage_.from - kStartCodeSize;
}

bool AccessUnitAssembly::StagedAs(uint8_t frameType, bool opensPicture) const
{
    // The frame type must match too, because the prefix was written, or left out, for the type
    // seen when staging.
    if (opensPicture) return stage_.opening && stage_.frameType == frameType;
    return !stage_.opening && stage_.frame && stage_.frame == current_;
}

const uint8_t* AccessUnitAssembly::Unstage()
{
    size_t size = 0;
    const uint8_t* unit = CloseStage(size);
    // The copy has to be made before AbandonStage, which truncates the frame or gives it back to
    // the pool. Without a closed unit or without memory the result is null.
    const bool kept = unit && CachePiece(unit, uint32_t(size));
    AbandonStage();
    return kept ? cache_.data.get() : nullptr;
}

bool AccessUnitAssembly::CachePiece(const uint8_t* piece, uint32_t size)
{
    if (size > cache_.capacity) {
        void* grown = std::realloc(cache_.data.get(), size);
        // A failed realloc leaves the old block allocated; it is freed here and the cache is left
        // consistently empty.
        if (!grown) {
            cache_.data.reset();
            cache_.length = 0;
            cache_.capacity = 0;
            return false;
        }
        // After a successful realloc the old pointer is no longer valid, so it is let go without
        // being freed; a plain reset would free it a second time.
        cache_.data.release();
        cache_.data.reset(static_cast<uint8_t*>(grown));
        cache_.capacity = size;
    }
    if (size > 0) std::memcpy(cache_.data.get(), piece, size);
    cache_.length = size;
    return true;
}

uint32_t AccessUnitAssembly::StartPicture(QMRTSP::IMediaBuffer& buffer, const uint8_t* piece, uint32_t size,
                                          uint8_t frameType, uint8_t& keyFrameSeen, Completed& completed)
{
    // Remembered past this call: AppendOpeningPiece and OpenedInPlace depend on it.
    inPlace_ = IsStaged(piece, size) && StagedAs(frameType, true);
    if (inPlace_) {
        // The staged frame holds the prefix and the piece already: it becomes the current one.
        handOver_ = true;
        // CompleteFrame leaves current_ empty on each of its paths, so the staged frame can move
        // in without a picture being lost.
        const uint32_t n = CompleteFrame(buffer, keyFrameSeen, completed);
        current_ = std::move(stage_.frame);
        inPlacePrefix_ = stage_.from;
        stage_ = Stage{};
        return n;
    }
    const uint8_t* storage = buffer.Data();
    const bool inBuffer = storage && piece >= storage && piece < storage + buffer.Capacity();
    bool kept = true;
    opening_ = piece;
    openingSize_ = size;
    // Completing a frame writes into this buffer, which would overwrite the piece before
    // AppendOpeningPiece reads it.
    if (inBuffer) {
        kept = CachePiece(piece, size);
        opening_ = cache_.data.get();
    }
    // A buffer that pieces are read into keeps its storage (trading could shrink it below the
    // next piece); a buffer that only receives frames takes the frame's storage.
    handOver_ = !inBuffer;
    uint32_t n = CompleteFrame(buffer, keyFrameSeen, completed);
    if (kept) {
        current_ = pool_.Acquire(frameType);
    } else if (current_) {
        pool_.Release(current_);
        current_.reset();
    }
    return n;
}

void AccessUnitAssembly::DropOpenPictures()
{
    for (QM::SharedFrame* frame : {&current_, &previous_}) {
        if (!*frame) continue;
        pool_.Release(*frame);
        frame->reset();
    }
}

void AccessUnitAssembly::AppendOpeningPiece(uint64_t ms, uint64_t auxTime)
{
    // The bytes were staged before their times were known to the frame, so only the times are
    // missing.
    if (current_ && inPlace_) {
        inPlace_ = false;
        current_->SetTimestamp(ms);
        current_->SetAuxTimestamp(auxTime);
        return;
    }
    if (!current_ || !opening_) return;
    current_->Append(opening_, openingSize_, ms);
    current_->SetAuxTimestamp(auxTime);
    // The pointer is used once; a repeated call must not append the slice again.
    opening_ = nullptr;
}

uint32_t AccessUnitAssembly::CompleteFrame(QMRTSP::IMediaBuffer& buffer, uint8_t& keyFrameSeen,
                                           Completed& completed)
{
    if (!reorder_) {
        if (!current_) return 0;
        return Emit(current_, buffer, keyFrameSeen, completed);
    }
    // The first picture after the delay is switched on is only held back, so this call delivers
    // nothing.
    if (!previous_) {
        previous_ = std::move(current_);
        current_.reset();
        return 0;
    }
    if (!current_) return 0;
    // The frames keep their arrival order and only the times are exchanged, the auxiliary times
    // along with them. With 120 held and then 40 and 80 arriving, the held frame goes out with 40,
    // the next with 80, and the last one is held with 120.
    if (static_cast<int64_t>(current_->GetTimestamp()) < static_cast<int64_t>(previous_->GetTimestamp())) {
        uint64_t earlier = current_->GetTimestamp();
        uint64_t later = previous_->GetTimestamp();
        current_->SetTimestamp(later);
        previous_->SetTimestamp(earlier);
        uint64_t currentAux = current_->GetAuxTimestamp();
        uint64_t previousAux = previous_->GetAuxTimestamp();
        current_->SetAuxTimestamp(previousAux);
        previous_->SetAuxTimestamp(currentAux);
    }
    uint32_t n = Emit(previous_, buffer, keyFrameSeen, completed);
    previous_ = std::move(current_);
    current_.reset();
    return n;
}

// Copies the frame out, takes its values and gives it back to the pool; frame is empty after.
uint32_t AccessUnitAssembly::Emit(QM::SharedFrame& frame, QMRTSP::IMediaBuffer& buffer, uint8_t& keyFrameSeen,
                                  Completed& completed)
{
    uint32_t n = 0;
    if (frame->GetFrameType() == kFrameTypeI) keyFrameSeen = 1;
    if (keyFrameSeen) {
        n = handOver_ ? HandOver(*frame, buffer) : CopyOut(buffer, frame->Data(), frame->Length());
        completed.frameType = frame->GetFrameType();
        completed.timestamp = frame->GetTimestamp();
        completed.auxTime = frame->GetAuxTimestamp();
    }
    // Given back whether delivered or dropped. After a hand-over the frame carries the buffer's
    // former storage into the pool.
    pool_.Release(frame);
    frame.reset();
    return n;
}

// The frame's storage goes to the buffer and the buffer's old storage to the frame, so the bytes
// are not copied; a buffer that cannot take the storage gets a copy.
uint32_t AccessUnitAssembly::HandOver(QM::IMediaFrame& frame, QMRTSP::IMediaBuffer& buffer)
{
    // Both are read before the exchange, because afterwards the frame no longer describes these
    // bytes.
    const uint8_t* data = frame.Data();
    const uint32_t length = frame.Length();
    if (!data || length == 0) return 0;
    MallocBytes storage;
    uint32_t capacity = 0;
    if (frame.ExchangeStorage(storage, capacity)) {
        // On success storage holds what the buffer had before, and the next exchange gives it to
        // the frame. On refusal the frame gets its own block back, so data is still good for the
        // copy below.
        if (buffer.ExchangeStorage(storage, capacity)) {
            frame.ExchangeStorage(storage, capacity);
            return length;
        }
        frame.ExchangeStorage(storage, capacity);  // back where it was
    }
    return CopyOut(buffer, data, length);
}

// A frame above the buffer's maximum is delivered cut to it.
uint32_t AccessUnitAssembly::CopyOut(QMRTSP::IMediaBuffer& buffer, const uint8_t* data, uint32_t length)
{
    if (!data || length == 0) return 0;
    uint32_t usable = 0;
    uint8_t* target = buffer.Reserve(length, usable);
    if (!target) return 0;
    // Limited by all three: the room Reserve reports, the bytes the frame has and the buffer's
    // capacity.
    usable = std::min(usable, std::min(length, buffer.Capacity()));
    std::memcpy(target, data, usable);
    return usable;
}
