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

    // The piece opens a picture of the frame type: the frame due for delivery is completed into
    // buffer and its length returned (0 when none is due), its values in completed, and a new
    // current frame is taken from the pool. A piece lying elsewhere (lent by the source): the
    // completed frame hands its storage to the buffer, copied only where the buffer cannot take
    // it. A piece lying in the buffer is copied aside first, then the frame copied into the
    // buffer; without that copy no frame is opened and the picture's slices are dropped.
    uint32_t StartPicture(QMRTSP::IMediaBuffer& buffer, const uint8_t* piece, uint32_t size, uint8_t frameType,
                          uint8_t& keyFrameSeen, Completed& completed);
    // Appends the piece given to StartPicture to the current frame.
    void AppendOpeningPiece(uint64_t ms, uint64_t auxTime);

    // Gives back the picture being put together and the one held for the reorder delay: after a
    // loss neither is delivered (a held key picture would let the damaged ones after it through).
    void DropOpenPictures();

    // A unit written in place as it arrives (the RTP source's unit target), staged until it is
    // complete and then taken without a copy: a slice that opens a picture into a frame of its
    // own (StageOpening; the picture's prefix is written into it first), a further slice straight
    // behind the current frame's units (StageFurther). Both give up what was staged before.
    QM::IMediaFrame* StageOpening(uint8_t frameType);
    bool StageFurther();
    // The unit's first bytes behind a start code, then more of them; false when the frame cannot
    // take them (StageBytes gives up the stage then, ExtendStage changes nothing).
    bool StageBytes(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size);
    bool ExtendStage(const uint8_t* data, size_t size);
    // The unit is complete: where it lies until the stage is taken or given up.
    const uint8_t* CloseStage(size_t& size);
    void AbandonStage();
    // Whether the piece is the closed staged unit, and whether it was staged as that slice.
    bool IsStaged(const uint8_t* piece, uint32_t size) const;
    bool StagedAs(uint8_t frameType, bool opensPicture) const;
    // Copies the staged unit aside and gives up the stage: the copy, or null without room.
    const uint8_t* Unstage();
    // After StartPicture: the current frame is the staged one, its prefix of this length written.
    bool OpenedInPlace() const { return inPlace_; }
    uint32_t InPlacePrefixLength() const { return inPlacePrefix_; }

    // The first B picture switches the delay on for good.
    void EnableReorder() { reorder_ = 1; }
    bool ReorderEnabled() const { return reorder_ != 0; }

private:
    bool CachePiece(const uint8_t* piece, uint32_t size);
    // Completes the current frame (with the reorder delay, the one before it). Frames before the
    // stream's first I frame are dropped; keyFrameSeen is set when an I frame is completed.
    uint32_t CompleteFrame(QMRTSP::IMediaBuffer& buffer, uint8_t& keyFrameSeen, Completed& completed);
    uint32_t Emit(QM::SharedFrame& frame, QMRTSP::IMediaBuffer& buffer, uint8_t& keyFrameSeen,
                  Completed& completed);
    static uint32_t HandOver(QM::IMediaFrame& frame, QMRTSP::IMediaBuffer& buffer);
    static uint32_t CopyOut(QMRTSP::IMediaBuffer& buffer, const uint8_t* data, uint32_t length);

    VideoFramePool pool_;
    uint8_t reorder_ = 0;
    QM::SharedFrame current_;
    QM::SharedFrame previous_;
    RawFrameCache cache_;
    const uint8_t* opening_ = nullptr;  // the opening piece, until AppendOpeningPiece
    uint32_t openingSize_ = 0;
    bool handOver_ = false;  // the frame completed now goes by its storage
    struct Stage {
        QM::SharedFrame frame;  // a frame of its own (opening), or the current frame
        bool opening = false;
        uint8_t frameType = 0;
        uint32_t from = 0;  // where the unit's start code lies in the frame
        bool closed = false;
    } stage_;
    bool inPlace_ = false;
    uint32_t inPlacePrefix_ = 0;
};
