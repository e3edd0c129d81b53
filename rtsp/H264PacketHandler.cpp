#include "rtsp/H264PacketHandler.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rtsp/NalBitReader.h"
#include "platform/rtsp/SpropParameterSets.h"

namespace {

// ITU-T H.264 7.3.1 / Table 7-1: nal_unit_type in the low 5 bits of the NAL unit header.
constexpr uint8_t kNalTypeMask = 0x1F;
// nal_unit_type 1 (non-IDR slice) and 5 (IDR slice) are the values that match here.
constexpr uint8_t kSliceTestMask = 0x1B;
constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSei = 6;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

// More distinct PPSs than pic_parameter_set_id values (0 to 255) are not kept.
constexpr size_t kMaxPpsCount = 256;

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// A slice or data partition's slice_type mod 5 (0 above 9) and whether it opens a picture; false
// for other units and byte streams. read: the header fields lay within the bytes.
bool ReadSliceStart(const uint8_t* piece, uint32_t size, uint32_t& index, bool& opensPicture, bool& read)
{
    if (size == 0 || piece[0] == 0) return false;
    const uint8_t type = piece[0] & kNalTypeMask;
    if (type < kNalSlice || type > kNalIdr) return false;
    uint32_t firstMbInSlice = 0;
    uint32_t sliceType = 0;
    read = true;
    // 7.3.3 slice_header(): first_mb_in_slice and slice_type open it.
    if ((piece[0] & kSliceTestMask) == kNalSlice) {
        H264BitReader reader(piece + 1, size - 1);
        firstMbInSlice = reader.ReadUE();
        sliceType = reader.ReadUE();
        read = !reader.Failed();
    }
    index = sliceType > 9 ? 0 : sliceType % 5;
    opensPicture = firstMbInSlice == 0;
    return true;
}

}  // namespace

H264PacketHandler::H264PacketHandler(QMRTSP::IMediaBuffer* videoBuffer)
    : AccessUnitPacketHandler(videoBuffer, kMediaTypeH264, 0.225)
{
}

void H264PacketHandler::SetParameterSets(const char* text, uint32_t length)
{
    sdpCopies_.clear();
    if (!text) return;
    for (const Bytes& record : transport::ParseSpropParameterSets(std::string(text, length))) {
        if (record.empty()) continue;
        TakeParameterSet(record.data(), static_cast<uint32_t>(record.size()));
        sdpCopies_.push_back(record);
    }
}

void H264PacketHandler::TakeParameterSet(const uint8_t* unit, uint32_t length)
{
    if (!unit || length == 0) return;
    uint8_t type = unit[0] & kNalTypeMask;
    if (type == kNalSps) {
        sps_.assign(unit, unit + length);
    } else if (type == kNalPps) {
        AddPps(unit, length);
    }
}

void H264PacketHandler::AddPps(const uint8_t* unit, uint32_t length)
{
    for (const Bytes& pps : ppsList_)
        if (pps.size() == length && std::memcmp(pps.data(), unit, length) == 0) return;
    if (ppsList_.size() >= kMaxPpsCount) return;
    ppsList_.emplace_back(unit, unit + length);
}


uint32_t H264PacketHandler::ProcessUnit(const uint8_t* piece, uint32_t size, uint64_t ms)
{
    if (size == 0) return 0;
    userDataFlag_ = 0;

    if (piece[0] == 0) return ProcessByteStream(piece, size, ms);

    uint32_t index = 0;
    bool opens = false;
    bool read = false;
    if (ReadSliceStart(piece, size, index, opens, read))
        return ProcessSlice(piece, size, H264SliceFrameType(index), opens, ms);
    switch (piece[0] & kNalTypeMask) {
        case kNalSei:
            CopyUserData(piece, size);
            return 0;
        case kNalSps:
        case kNalPps:
            TakeParameterSet(piece, size);
            return 0;
        default:
            return 0;
    }
}

// Annex B: a whole access unit behind 4-byte start codes, delivered as it lies.
uint32_t H264PacketHandler::ProcessByteStream(const uint8_t* piece, uint32_t size, uint64_t ms)
{
    if (size < 4 || std::memcmp(piece, kStartCode, 4) != 0) return 0;
    const uint8_t* unit = piece;
    uint32_t remaining = size;
    while ((unit = H264BitstreamParser::NextNalUnit(unit, remaining)) != nullptr) {
        H264BitReader reader(unit, remaining);
        reader.ReadBits(3);  // forbidden_zero_bit, nal_ref_idc
        uint32_t type = reader.ReadBits(5);
        if (type != kNalSlice && type != kNalIdr) continue;
        reader.ReadUE();  // first_mb_in_slice
        uint32_t sliceType = reader.ReadUE();
        frameType_ = SliceTypeToFrameType(sliceType > 9 ? 0 : sliceType % 5);
        if (type == kNalIdr) keyFrameSeen_ = 1;
        frameTimestamp_ = ms;
        return PutInDataBuffer(piece, size) ? size : 0;
    }
    return 0;
}

bool H264PacketHandler::PeekSlice(const uint8_t* unit, uint32_t size, uint8_t& frameType, bool& opensPicture) const
{
    uint32_t index = 0;
    bool read = false;
    if (!ReadSliceStart(unit, size, index, opensPicture, read) || !read) return false;
    frameType = H264SliceFrameType(index);
    return frameType != kFrameTypeNone;
}

// Appended with timestamp 0: the slice appended next sets the frame's real one.
void H264PacketHandler::WriteKeyPrefix(QM::IMediaFrame& frame) const
{
    if (!sps_.empty()) frame.Append(sps_.data(), static_cast<uint32_t>(sps_.size()), 0);
    for (const Bytes& pps : ppsList_) frame.Append(pps.data(), static_cast<uint32_t>(pps.size()), 0);
}

void H264PacketHandler::KeyPrefixWritten(const uint8_t* prefix, uint32_t length)
{
    ResetPpsList();
    UpdatePictureFormat(prefix, length);
}

// In-band PPSs take part in one key-frame prefix; the SDP's are kept for every one.
void H264PacketHandler::ResetPpsList()
{
    if (ppsList_.empty()) return;
    ppsList_.clear();
    for (const Bytes& record : sdpCopies_)
        if ((record[0] & kNalTypeMask) == kNalPps)
            AddPps(record.data(), static_cast<uint32_t>(record.size()));
}

void H264PacketHandler::UpdatePictureFormat(const uint8_t* frame, uint32_t length)
{
    uint32_t sliceType = 0;
    parser_.ParseFrame(frame, length, sliceType);
    int32_t frameRate = parser_.FixedFrameRate() ? static_cast<int32_t>(parser_.FrameRate()) : 30;
    ReportPictureFormat(static_cast<int32_t>(parser_.GetWidth()), static_cast<int32_t>(parser_.GetHeight()),
                        frameRate);
}
