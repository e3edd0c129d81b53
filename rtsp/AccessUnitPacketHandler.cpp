/*
 * Connects the source of video pieces with the access-unit assembly. A unit may be staged while it
 * arrives, through OpenUnit, AppendUnit and CloseUnit, and is then passed to ProcessPiece like any
 * other piece. ProcessPiece checks whether the stage still fits, lets the codec's ProcessUnit read
 * the unit, and clears the stage before it returns. Slices end up in ProcessSlice, which returns
 * the length of the previous picture, not of the slice it was given.
 */
#include "rtsp/AccessUnitPacketHandler.h"

#include <algorithm>
#include <exception>

namespace {

constexpr uint32_t kMinimumBufferSize = 262144;
constexpr size_t kPeekBytes = 256;

}  // namespace

AccessUnitPacketHandler::AccessUnitPacketHandler(QMRTSP::IMediaBuffer* videoBuffer, uint32_t mediaType,
                                                 double bufferFactor)
    : VideoMediaSessionPacketHandler(videoBuffer, mediaType), bufferFactor_(bufferFactor)
{
}

uint32_t AccessUnitPacketHandler::InitialBufferSize(uint32_t width, uint32_t height)
{
    return ScaledBufferSize(width, height, bufferFactor_, kMinimumBufferSize);
}

uint32_t AccessUnitPacketHandler::ProcessFrame(uint32_t size, uint64_t ms)
{
    // A size above the capacity cannot describe bytes lying in the buffer, so nothing is read.
    if (data_->Capacity() < size) return 0;
    return ProcessPiece(data_->Data(), size, ms);
}

uint32_t AccessUnitPacketHandler::ProcessPiece(const uint8_t* piece, uint32_t size, uint64_t ms)
{
    if (!piece) return 0;
    if (assembly_.IsStaged(piece, size)) {
        // Read again whole, the unit must be what its first bytes said; else it goes the common way.
        uint8_t frameType = 0;
        bool opens = false;
        // Unstage takes the bytes out of the frame, so from here piece must point to the copy; the
        // old address no longer holds the unit.
        if (!PeekSlice(piece, size, frameType, opens) || !assembly_.StagedAs(frameType, opens))
            piece = assembly_.Unstage();
        if (!piece) return 0;
    } else {
        assembly_.AbandonStage();  // what the source gave up on without saying so
    }
    uint32_t n = 0;
    try {
        n = ProcessUnit(piece, size, ms);
    } catch (const std::exception&) {
        // Only allocation can fail here; the piece is dropped.
    }
    // Removes a stage that ProcessUnit did not take, for example after an exception or for a
    // dropped slice. Where it was taken, the stage is already empty and this does nothing.
    assembly_.AbandonStage();
    return n;
}

bool AccessUnitPacketHandler::OpenUnit(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size)
{
    assembly_.AbandonStage();
    // A slice header's first fields: what decides the unit's place lies well within them.
    uint8_t first[kPeekBytes];
    if (headSize > sizeof first) return false;
    // Head and data lie apart, while PeekSlice needs them in one run. With a head of 2 bytes and
    // 1400 bytes of data, 254 are copied to fill the 256.
    const size_t taken = std::min(size, sizeof first - headSize);
    std::copy(head, head + headSize, first);
    std::copy(data, data + taken, first + headSize);
    uint8_t frameType = 0;
    bool opens = false;
    if (!PeekSlice(first, uint32_t(headSize + taken), frameType, opens)) return false;
    if (opens) {
        QM::IMediaFrame* frame = assembly_.StageOpening(frameType);
        if (!frame) return false;
        // The prefix must be in the frame before StageBytes records where the unit starts; that
        // position later serves as the prefix length.
        if (frameType == kFrameTypeI) WriteKeyPrefix(*frame);
    } else if (!assembly_.StageFurther()) {
        return false;
    }
    return assembly_.StageBytes(head, headSize, data, size);
}

bool AccessUnitPacketHandler::AppendUnit(const uint8_t* data, size_t size)
{
    return assembly_.ExtendStage(data, size);
}

const uint8_t* AccessUnitPacketHandler::CloseUnit(size_t& size)
{
    return assembly_.CloseStage(size);
}

void AccessUnitPacketHandler::AbandonUnit()
{
    assembly_.AbandonStage();
}

uint32_t AccessUnitPacketHandler::ProcessSlice(const uint8_t* piece, uint32_t size, uint8_t frameType,
                                               bool opensPicture, uint64_t ms)
{
    if (frameType == kFrameTypeNone) return 0;

    if (!opensPicture) {
        assembly_.AppendToCurrent(piece, size, ms);
        return 0;
    }

    AccessUnitAssembly::Completed completed;
    uint32_t n = assembly_.StartPicture(*data_, piece, size, frameType, keyFrameSeen_, completed);
    // The values are filled in only for a picture that was delivered, so a length of 0 leaves the
    // handler's state alone.
    if (n > 0) TakeCompletedFrame(completed.frameType, completed.timestamp, completed.auxTime);
    // No frame could be opened for the new picture, but the one just completed is still returned.
    if (!assembly_.HasCurrentFrame()) return n;

    if (frameType == kFrameTypeI) {
        QM::IMediaFrame& frame = assembly_.CurrentFrame();
        if (!assembly_.OpenedInPlace()) WriteKeyPrefix(frame);
        // A frame opened in place already holds the slice behind the prefix, so its full length
        // would be too long here.
        KeyPrefixWritten(frame.Data(), assembly_.OpenedInPlace() ? assembly_.InPlacePrefixLength() : frame.Length());
    } else if (frameType == kFrameTypeB)
        assembly_.EnableReorder();
    // Comes after the prefix, so that the parameter sets precede the slice in the frame.
    assembly_.AppendOpeningPiece(ms, pendingPair_);
    return n;
}

void AccessUnitPacketHandler::DropDamagedPicture()
{
    // The base class handles its own part first; then the open picture and the held one are given
    // back.
    VideoMediaSessionPacketHandler::DropDamagedPicture();
    assembly_.DropOpenPictures();
}
