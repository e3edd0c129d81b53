#include "rtsp/JpegPacketHandler.h"

#include <cstring>

namespace {

// ITU-T T.81 B.1.1.3 markers; JFIF APP0 identifier at offset 6.
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kBaselineStartOfFrame = 0xC0;
const uint8_t kJfifIdentifier[5] = {0x4A, 0x46, 0x49, 0x46, 0x00};
constexpr uint32_t kJfifOffset = 6;
// SOF0: marker, Lf (2), P (1), Y (2) at offset 5, X (2) at offset 7.
constexpr uint32_t kStartOfFrameSize = 9;

}  // namespace

JpegPacketHandler::JpegPacketHandler(QMRTSP::IMediaBuffer* videoBuffer)
    : VideoMediaSessionPacketHandler(videoBuffer, kMediaTypeJpeg)
{
    frameRate_ = 30;
    changed_ = 1;
}

uint32_t JpegPacketHandler::InitialBufferSize(uint32_t width, uint32_t height)
{
    return ScaledBufferSize(width, height, 0.3, 76800);
}

uint32_t JpegPacketHandler::ProcessFrame(uint32_t size, uint64_t ms)
{
    // Shorter than a start-of-image marker: no image.
    if (!data_->Data() || size > data_->Capacity() || size < 2) return 0;
    uint32_t usable = 0;
    uint8_t* image = data_->Reserve(size, usable);
    if (!image || usable != size) return usable;
    frameTimestamp_ = ms;
    framePair_ = pendingPair_;
    keyFrameSeen_ = 1;
    UpdatePictureSize(image, size);
    return size;
}

// The size of a baseline JFIF image; other images keep the size as it was.
void JpegPacketHandler::UpdatePictureSize(const uint8_t* image, uint32_t size)
{
    if (size <= 12 || image[0] != kMarker || image[1] != kStartOfImage ||
        std::memcmp(image + kJfifOffset, kJfifIdentifier, sizeof kJfifIdentifier) != 0)
        return;
    for (uint32_t i = 10; i + kStartOfFrameSize <= size; ++i) {
        if (image[i] != kMarker || image[i + 1] != kBaselineStartOfFrame) continue;
        Report(height_, static_cast<int32_t>(image[i + 5] << 8 | image[i + 6]));
        Report(width_, static_cast<int32_t>(image[i + 7] << 8 | image[i + 8]));
        return;
    }
}
