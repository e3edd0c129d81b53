/*
 * Turns a piece already lying in the video buffer into a frame to pass on or into stored
 * configuration. ProcessFrame checks the bounds and the leading start code, then HandlePiece
 * branches on the byte that names it. The result is the number of bytes to deliver from the start
 * of the buffer, and 0 means there is nothing to deliver. Header bytes held in config_, from
 * SetConfig or CaptureConfig, are put in front of later I-VOPs by PrefixConfig, which may grow the
 * buffer. Deliver comes last, because it relies on frameType_ and reads the picture format from
 * the finished frame.
 */
#include "rtsp/Mpeg4PacketHandler.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "rtsp/Mpeg4VolParser.h"
#include "rtsp/ReserveKeepingBytes.h"

namespace {

// ISO/IEC 14496-2 Table 6-3: start codes 00 00 01 xx by their last byte.
constexpr uint8_t kLastVideoObject = 0x1F;
constexpr uint8_t kVolLayer0 = 0x20;
constexpr uint8_t kLastVol = 0x2F;
constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kUserData = 0xB2;
constexpr uint8_t kGroupOfVop = 0xB3;
constexpr uint8_t kVop = 0xB6;
constexpr uint32_t kStartCodeSize = 4;
constexpr uint32_t kVosVopSearchLimit = 1024;

inline bool StartCodeAt(const uint8_t* data, uint32_t i)
{
    return data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
}

// The first VOP start code at or after from whose VOP byte (p + 4) lies before limit; limit
// when there is none.
uint32_t FindVop(const uint8_t* data, uint32_t from, uint32_t limit)
{
    for (uint32_t p = from; p + kStartCodeSize < limit; ++p)
        if (StartCodeAt(data, p) && data[p + 3] == kVop) return p;
    return limit;
}

uint32_t HexValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return 48;
}

}  // namespace

Mpeg4PacketHandler::Mpeg4PacketHandler(QMRTSP::IMediaBuffer* videoBuffer)
    : VideoMediaSessionPacketHandler(videoBuffer, kMediaTypeMpeg4)
{
}

uint32_t Mpeg4PacketHandler::InitialBufferSize(uint32_t width, uint32_t height)
{
    return ScaledBufferSize(width, height, 0.375, 76800);
}

uint8_t Mpeg4PacketHandler::SliceTypeToFrameType(uint32_t vopByte)
{
    // For a byte the shift leaves 0 to 3, so the result is 1 to 4: 0x56 >> 6 is 1 and gives 2, a
    // P-VOP in the standard's coding.
    return static_cast<uint8_t>((vopByte >> 6) + 1);
}

void Mpeg4PacketHandler::SetConfig(const char* hex, uint32_t length)
{
    // The old configuration goes even when hex is null, which leaves nothing to put in front of
    // later frames.
    config_.clear();
    if (!hex) return;
    for (uint32_t i = 0; i + 1 < length; i += 2)
        config_.push_back(static_cast<uint8_t>(HexValue(hex[i]) << 4 | HexValue(hex[i + 1])));
}

void Mpeg4PacketHandler::CaptureConfig(uint32_t n)
{
    uint32_t usable = 0;
    // Growing the buffer discards its bytes, so an n beyond the capacity is turned away before
    // Reserve and the old configuration stays.
    const uint8_t* data = n <= data_->Capacity() ? data_->Reserve(n, usable) : nullptr;
    if (data) config_.assign(data, data + usable);
}

uint32_t Mpeg4PacketHandler::FindLastUserData(uint32_t n)
{
    const uint8_t* data = data_->Data();
    if (!data || data_->Capacity() <= n || n <= 4) return 0;
    // Runs backward from n, reading data[n] itself, which is why the capacity must exceed n. The
    // result is the index of the B2 byte: a code at offsets 6 to 9 gives 9.
    for (uint32_t i = n; i >= 5; --i)
        if (data[i - 3] == 0 && data[i - 2] == 0 && data[i - 1] == 1 && data[i] == kUserData) return i;
    return 0;
}

uint32_t Mpeg4PacketHandler::ProcessFrame(uint32_t size, uint64_t ms)
{
    uint8_t* piece = data_->Data();
    if (!piece || data_->Capacity() < size) return 0;
    frameTimestamp_ = ms;
    framePair_ = pendingPair_;
    userDataFlag_ = 0;
    // A start code and the byte that names it.
    if (size < kStartCodeSize || !StartCodeAt(piece, 0)) return 0;
    try {
        return HandlePiece(piece, size);
    } catch (const std::exception&) {
        // Only allocation can fail here; the piece is dropped.
        return 0;
    }
}

uint32_t Mpeg4PacketHandler::HandlePiece(uint8_t* piece, uint32_t size)
{
    const uint8_t code = piece[3];
    uint32_t length = size;

    if (code <= kLastVideoObject) {
        // Whichever comes first: a VOP, or the VOL of layer 0.
        for (uint32_t p = kStartCodeSize; p + kStartCodeSize <= size; ++p) {
            if (!StartCodeAt(piece, p)) continue;
            // A VOP with no layer 0 VOL ahead of it: the bytes before it become the configuration
            // and the piece is not delivered.
            if (piece[p + 3] == kVop && p + kStartCodeSize < size) {
                frameType_ = SliceTypeToFrameType(piece[p + 4]);
                CaptureConfig(p);
                return 0;
            }
            if (piece[p + 3] == kVolLayer0) {
                // The VOL already stands in front of the VOP here, so the piece goes out
                // unchanged, without a prefix.
                uint32_t vop = FindVop(piece, p, size);
                if (vop == size) return 0;
                frameType_ = SliceTypeToFrameType(piece[vop + 4]);
                if (frameType_ == kFrameTypeI) keyFrameSeen_ = 1;
                return Deliver(length);
            }
        }
        return 0;
    }

    if (code >= kVolLayer0 && code <= kLastVol) {
        uint32_t vop = FindVop(piece, 0, size);
        if (vop == size) return 0;
        CaptureConfig(vop);
        // The type is read before PrefixConfig runs: that call shifts the bytes and may grow the
        // buffer, after which piece + vop no longer marks the VOP.
        frameType_ = SliceTypeToFrameType(piece[vop + 4]);
        if (frameType_ == kFrameTypeI && PrefixConfig(length)) keyFrameSeen_ = 1;
        return Deliver(length);
    }

    switch (code) {
        case kVisualObjectSequence: {
            // Without a VOP inside the limit the whole piece is taken as configuration: for 40
            // header bytes limit is 40, FindVop returns 40, and all 40 are stored with nothing
            // delivered.
            uint32_t limit = std::min(size, kVosVopSearchLimit);
            uint32_t vop = FindVop(piece, 0, limit);
            if (vop == limit) {
                CaptureConfig(size);
                return 0;
            }
            frameType_ = SliceTypeToFrameType(piece[vop + 4]);
            if (frameType_ == kFrameTypeI) keyFrameSeen_ = 1;
            return Deliver(length);
        }
        case kUserData:
            CopyUserData(piece, size);
            return 0;
        case kGroupOfVop: {
            uint32_t vop = FindVop(piece, kStartCodeSize, size);
            // A group of VOPs is passed on only when an I-VOP follows and a configuration is
            // stored to go in front of it.
            if (vop == size || config_.empty() || SliceTypeToFrameType(piece[vop + 4]) != kFrameTypeI)
                return 0;
            frameType_ = kFrameTypeI;
            if (PrefixConfig(length)) keyFrameSeen_ = 1;
            return Deliver(length);
        }
        case kVop:
            if (size <= kStartCodeSize) return 0;
            frameType_ = SliceTypeToFrameType(piece[kStartCodeSize]);
            // Other VOP types go out without the prefix. When the prefix fails for an I-VOP, the
            // bare piece is still delivered, but keyFrameSeen_ is not set here.
            if (!config_.empty() && frameType_ == kFrameTypeI && PrefixConfig(length)) keyFrameSeen_ = 1;
            return Deliver(length);
        default:
            return 0;
    }
}

// The piece is moved up by the configuration's length; the buffer grows first when it must.
bool Mpeg4PacketHandler::PrefixConfig(uint32_t& length)
{
    const auto configLength = static_cast<uint32_t>(config_.size());
    const uint32_t total = length + configLength;
    // A sum that wraps past 32 bits comes out smaller than length and is refused. The caller's
    // length changes only on success.
    if (configLength == 0 || total < length) return false;
    uint32_t usable = 0;
    uint8_t* data = ReserveKeepingBytes(*data_, length, total, usable, scratch_);
    if (!data || usable != total) return false;
    // The ranges can overlap, hence memmove, and the piece must move before the configuration
    // overwrites its start. With 20 configuration bytes and a 1000-byte piece, the piece lands at
    // offset 20 and length becomes 1020.
    std::memmove(data + configLength, data, length);
    std::memcpy(data, config_.data(), configLength);
    length = total;
    return true;
}

uint32_t Mpeg4PacketHandler::Deliver(uint32_t length)
{
    if (length == 0) return 0;
    // Data() is asked for again because PrefixConfig may have grown the buffer.
    if (frameType_ == kFrameTypeI) UpdatePictureFormat(data_->Data(), length);
    return length;
}

// From the first VOL of the frame; without one, 640 x 480 at 30.
void Mpeg4PacketHandler::UpdatePictureFormat(const uint8_t* frame, uint32_t length)
{
    // The minimum length also keeps length - 4 below from wrapping around.
    if (!frame || length < 8) return;
    uint32_t vol = length;
    for (uint32_t p = 0; p < length - 4; ++p) {
        if (StartCodeAt(frame, p) && frame[p + 3] >= kVolLayer0 && frame[p + 3] <= kLastVol) {
            vol = p;
            break;
        }
    }
    uint32_t next = length;
    if (vol < length)
        for (uint32_t q = vol + 4; q < length - 4; ++q)
            if (StartCodeAt(frame, q)) {
                next = q;
                break;
            }
    // The next start code marks the end of the VOL, so a VOL with none after it is not parsed and
    // also gets the default format.
    if (vol == length || next == length) {
        ReportPictureFormat(640, 480, 30);
        return;
    }
    Mpeg4VolParser parser;
    parser.Parse(frame + vol, next - vol);
    Report(width_, static_cast<int32_t>(parser.video_object_layer_width));
    Report(height_, static_cast<int32_t>(parser.video_object_layer_height));
    // Both values must be nonzero: a stream without a fixed VOP rate leaves the increment at 0 and
    // no rate is reported. The division drops the fraction, so 30000 / 1001 reports 29.
    if (parser.vop_time_increment_resolution && parser.fixed_vop_time_increment)
        Report(frameRate_,
               static_cast<int32_t>(parser.vop_time_increment_resolution / parser.fixed_vop_time_increment));
}
