// Access-unit assembly shared by the H.264 and H.265 handlers: NAL units are gathered into a
// pooled frame, a picture is completed when the next one opens, and once B pictures appear a
// one-frame delay keeps the delivered timestamps in order.
#pragma once

#include <cstdint>

#include "rtsp/MediaBuffer.h"
#include "rtsp/RawFrameCache.h"
#include "rtsp/VideoFrame.h"
#include "rtsp/VideoFramePool.h"

class AccessUnitAssembly {
public:
    // What a completed frame carries besides its bytes.
    struct Completed {
        uint8_t frameType = 0;
        uint64_t timestamp = 0;
        uint64_t auxTime = 0;
    };

    bool HasCurrentFrame() const { return current_ != nullptr; }
    QM::IMediaFrame& CurrentFrame() { return *current_; }

    // A further slice of the current picture; dropped without one.
    void AppendToCurrent(const uint8_t* unit, uint32_t size, uint64_t ms);

    // Keeps a copy of the piece that opens a picture: copying out the completed frame overwrites
    // the buffer it lies in. False when the copy could not be made.
    bool CachePiece(const uint8_t* piece, uint32_t size);

    // Completes the current frame (with the reorder delay, the one before it) into the start of
    // buffer and returns its length, 0 when none is due. Frames before the stream's first I frame
    // are dropped; keyFrameSeen is set when an I frame is completed.
    uint32_t CompleteFrame(QMRTSP::IMediaBuffer& buffer, uint8_t& keyFrameSeen, Completed& completed);

    // A new current frame of the frame type, from the pool.
    void OpenFrame(uint8_t frameType);
    // No current frame: the slices that follow are dropped until the next picture opens.
    void DropFrame();
    // Appends the cached opening piece to the current frame.
    void AppendCachedPiece(uint64_t ms, uint64_t auxTime);

    // The first B picture switches the delay on for good.
    void EnableReorder() { reorder_ = 1; }
    bool ReorderEnabled() const { return reorder_ != 0; }

private:
    uint32_t Emit(QM::SharedFrame& frame, QMRTSP::IMediaBuffer& buffer, uint8_t& keyFrameSeen, Completed& completed);
    static uint32_t CopyOut(QMRTSP::IMediaBuffer& buffer, const uint8_t* data, uint32_t length);

    VideoFramePool pool_;
    uint8_t reorder_ = 0;
    QM::SharedFrame current_;
    QM::SharedFrame previous_;
    RawFrameCache cache_;
};
