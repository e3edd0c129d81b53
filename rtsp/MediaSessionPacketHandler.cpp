/*
 * Shared behaviour of the video, audio and metadata frame handlers: putting pieces into the
 * driver's buffers, tracking key frames and noting format changes. Setters compare before they
 * store and raise changed_ on a difference, while the Reset methods assign directly and leave that
 * flag alone. Buffers are borrowed, and a Reserve may replace their storage, so pointers are
 * fetched anew for each piece.
 */
#include "rtsp/MediaSessionPacketHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Unlike a new codec name, a new media type does not raise the changed flag.
void MediaSessionPacketHandler::SetMediaType(const uint32_t& code)
{
    if (mediaType_ != code) mediaType_ = code;
}

void MediaSessionPacketHandler::SetCodecName(const std::string& name)
{
    if (codecName_ != name) {
        codecName_ = name;
        changed_ = 1;
    }
}

void VideoMediaSessionPacketHandler::Reset()
{
    frameType_ = kFrameTypeNone;
    keyFrameSeen_ = 0;
    playedBefore_ = 0;
    // With -1 stored, the next real picture format differs and raises the changed flag through
    // Report.
    width_ = -1;
    height_ = -1;
    frameRate_ = -1;
}

void VideoMediaSessionPacketHandler::DropDamagedPicture()
{
    // Must come before the clearing below: FirstKeyFrameSeen then stays true while KeyFrameSeen
    // turns false. A loss before any key frame leaves both false.
    if (keyFrameSeen_) playedBefore_ = 1;
    keyFrameSeen_ = 0;
}

uint8_t VideoMediaSessionPacketHandler::SliceTypeToFrameType(uint32_t sliceType)
{
    return H264SliceFrameType(sliceType % 5);
}

uint32_t VideoMediaSessionPacketHandler::ScaledBufferSize(uint32_t width, uint32_t height, double factor,
                                                          uint32_t minimum)
{
    // In 64 bits, and clamped: a camera's width and height may multiply past 32 bits.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    // Converting a double beyond 32 bits to uint32_t is undefined, hence the clamp before the
    // cast. At factor 0.3 and minimum 76800, 1920x1080 gives 622080 and 320x240 gives the minimum.
    const double scaled = std::min(static_cast<double>(pixels) * factor, static_cast<double>(UINT32_MAX));
    return std::max(minimum, static_cast<uint32_t>(scaled));
}

uint8_t VideoMediaSessionPacketHandler::H264SliceFrameType(uint32_t index)
{
    static const uint8_t kTable[5] = {kFrameTypeP, kFrameTypeB, kFrameTypeI, kFrameTypeP, kFrameTypeI};
    return index < 5 ? kTable[index] : kFrameTypeNone;
}

bool VideoMediaSessionPacketHandler::PutInDataBuffer(const uint8_t* piece, uint32_t size)
{
    if (piece == data_->Data()) return piece != nullptr;
    uint32_t usable = 0;
    uint8_t* target = data_->Reserve(size, usable);
    // A piece that fits only partly is refused, not cut short.
    if (!target || usable < size) return false;
    std::memmove(target, piece, size);
    return true;
}

void VideoMediaSessionPacketHandler::CopyUserData(const uint8_t* piece, uint32_t size)
{
    if (!userData_ || !piece) return;
    uint32_t usable = 0;
    uint8_t* target = userData_->Reserve(size, usable);
    if (target && usable > 0) {
        // User data, unlike a frame, may be cut to what fits.
        std::memcpy(target, piece, std::min(size, usable));
        userDataFlag_ = 1;
    }
}

void VideoMediaSessionPacketHandler::ReportPictureFormat(int32_t width, int32_t height, int32_t frameRate)
{
    Report(width_, width);
    Report(height_, height);
    Report(frameRate_, frameRate);
}

AudioMediaSessionPacketHandler::AudioMediaSessionPacketHandler(QMRTSP::IMediaBuffer* audioBuffer,
                                                               std::string description, uint32_t formatCode,
                                                               bool changed)
    : MediaSessionPacketHandler(audioBuffer, kMediaTypeAudio),
      description_(std::move(description)),
      formatCode_(formatCode)
{
    changed_ = changed ? 1 : 0;
}

void AudioMediaSessionPacketHandler::Reset()
{
    bitRate_ = 0;
    sampleRate_ = 8000;
    // Also drops the format code given to the constructor.
    formatCode_ = 0;
    bufferSamples_ = 1024;
    channels_ = 1;
}

uint8_t* AudioMediaSessionPacketHandler::PieceData(uint32_t size, uint32_t& usable)
{
    usable = 0;
    // The piece lies in the buffer already, so this never grows it.
    if (!data_->Data() || size > data_->Capacity()) return nullptr;
    return data_->Reserve(size, usable);
}

void AudioMediaSessionPacketHandler::UpdateBufferSize(int32_t samples)
{
    if (samples == bufferSamples_) return;
    // Compares in 64 bits so the difference cannot overflow. From 1024, 1030 is stored quietly,
    // while 1040 raises the flag.
    if (std::abs(static_cast<int64_t>(samples) - bufferSamples_) > 8) changed_ = 1;
    bufferSamples_ = samples;
}

MetadataPacketHandler::MetadataPacketHandler(QMRTSP::IMediaBuffer* metadataBuffer)
    : MediaSessionPacketHandler(metadataBuffer, kMediaTypeMetadata)
{
    codecName_ = "METADATA";
    // Raised from the start, so Changed() is true before the first piece.
    changed_ = 1;
}
