#include "rtsp/AccessUnitPacketHandler.h"

#include <exception>

namespace {

constexpr uint32_t kMinimumBufferSize = 262144;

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
    if (data_->Capacity() < size) return 0;
    return ProcessPiece(data_->Data(), size, ms);
}

uint32_t AccessUnitPacketHandler::ProcessPiece(const uint8_t* piece, uint32_t size, uint64_t ms)
{
    if (!piece) return 0;
    try {
        return ProcessUnit(piece, size, ms);
    } catch (const std::exception&) {
        // Only allocation can fail here; the piece is dropped.
        return 0;
    }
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
    if (n > 0) TakeCompletedFrame(completed.frameType, completed.timestamp, completed.auxTime);
    if (!assembly_.HasCurrentFrame()) return n;

    if (frameType == kFrameTypeI)
        PrefixKeyPicture(assembly_.CurrentFrame());
    else if (frameType == kFrameTypeB)
        assembly_.EnableReorder();
    assembly_.AppendOpeningPiece(ms, pendingPair_);
    return n;
}

void AccessUnitPacketHandler::DropDamagedPicture()
{
    VideoMediaSessionPacketHandler::DropDamagedPicture();
    assembly_.DropOpenPictures();
}
