/*
 * Turns one AAC piece into an AU-header section followed by the same bytes, inside the handler's
 * own buffer, and returns the enlarged length.
 */
#include "rtsp/AACAudioPacketHandler.h"

#include <cstring>
#include <exception>

#include "rtsp/ReserveKeepingBytes.h"

namespace {

constexpr uint32_t kAacFormatCode = 4;
// AU-headers-length (16 bits: one AU-header) and one AU-header.
constexpr uint32_t kAuHeaderSectionSize = 4;

}  // namespace

AACAudioPacketHandler::AACAudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer)
    : AudioMediaSessionPacketHandler(audioBuffer, "AAC", kAacFormatCode, true)
{
}

// A piece whose header section cannot be made room for is dropped.
uint32_t AACAudioPacketHandler::ProcessFrame(uint32_t size, uint64_t)
{
    if (size == 0 || !data_->Data() || size > data_->Capacity()) return 0;
    const uint32_t total = size + kAuHeaderSectionSize;
    uint32_t usable = 0;
    uint8_t* data = nullptr;
    try {
        // The piece already lies in data_, so growing has to preserve its first size bytes;
        // scratch_ is there for that.
        data = ReserveKeepingBytes(*data_, size, total, usable, scratch_);
    } catch (const std::exception&) {
        return 0;
    }
    if (!data || usable != total) return 0;
    // Source and target overlap once the piece is longer than four bytes, so memcpy would not do.
    std::memmove(data + kAuHeaderSectionSize, data, size);
    // A piece of 300 bytes gives 2400 (0x0960), written high byte first as 0x09 0x60.
    const uint32_t auSize = (size * 8) & 0xFFFF;  // AU-size << 3 | AU-Index 0
    // AU-headers-length counts bits, not bytes: 0x0010 is the 16 bits of the one header below.
    data[0] = 0x00;
    data[1] = 0x10;
    data[2] = static_cast<uint8_t>(auSize >> 8);
    data[3] = static_cast<uint8_t>(auSize);
    return total;
}
