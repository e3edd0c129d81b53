#include "rtsp/H265PacketHandler.h"

#include <cstring>
#include <string>
#include <exception>

#include "platform/rtsp/SpropParameterSets.h"

namespace ipcam {

namespace {

// ITU-T H.265 7.3.1.2: a 2-byte NAL unit header, nal_unit_type in bits 1 to 6 of byte 0.
constexpr uint32_t kNalHeaderSize = 2;
inline uint32_t NalUnitType(const uint8_t* unit) { return (unit[0] >> 1) & 0x3F; }

// Table 7-1.
constexpr uint32_t kLastVclType = 9;         // TRAIL_N .. RSV_VCL_R15 end at 9
constexpr uint32_t kFirstIrapType = 16;      // BLA_W_LP
constexpr uint32_t kLastIrapSliceType = 21;  // CRA_NUT
constexpr uint32_t kNalVps = 32;
constexpr uint32_t kNalSps = 33;
constexpr uint32_t kNalPps = 34;
constexpr uint32_t kNalPrefixSei = 39;
// first_slice_segment_in_pic_flag: the top bit of the byte after the NAL unit header.
constexpr uint8_t kFirstSegmentBit = 0x80;

bool IsSliceType(uint32_t type) { return type <= kLastVclType || (type >= kFirstIrapType && type <= kLastIrapSliceType); }

// slice_type (Table 7-7): 0 B, 1 P, 2 I.
uint8_t FrameTypeOfSliceType(uint32_t sliceType)
{
    static const uint8_t kTable[3] = {kFrameTypeB, kFrameTypeP, kFrameTypeI};
    return sliceType < 3 ? kTable[sliceType] : kFrameTypeNone;
}

bool SameBytes(const std::vector<uint8_t>& stored, const uint8_t* unit, uint32_t length)
{
    return stored.size() == length && std::memcmp(stored.data(), unit, length) == 0;
}

template <typename Store>
void StoreAt(Store& store, uint32_t id, const uint8_t* unit, uint32_t length)
{
    if (store.size() <= id) store.resize(id + 1);
    store[id].assign(unit, unit + length);
}

}  // namespace

H265PacketHandler::H265PacketHandler(QMRTSP::IMediaBuffer* videoBuffer)
    : AccessUnitPacketHandler(videoBuffer, kMediaTypeH265, 0.2)
{
}

void H265PacketHandler::SetParameterSets(const char* text, uint32_t length)
{
    if (!text) return;
    try {
        for (const Bytes& unit : transport::ParseSpropParameterSets(std::string(text, length)))
            if (!unit.empty()) TakeParameterSet(unit.data(), static_cast<uint32_t>(unit.size()));
    } catch (const std::exception&) {
        // Allocation failed: the stores stay as far as they got.
    }
}

void H265PacketHandler::TakeParameterSet(const uint8_t* unit, uint32_t length)
{
    // A parameter set is a NAL unit header and at least one byte of payload.
    if (!unit || length <= kNalHeaderSize) return;
    switch (NalUnitType(unit)) {
        case kNalVps:
            TakeVps(unit, length);
            break;
        case kNalSps:
            TakeSps(unit, length);
            break;
        case kNalPps:
            TakePps(unit, length);
            break;
        default:
            break;
    }
}

// vps_video_parameter_set_id is the top 4 bits of the first payload byte.
void H265PacketHandler::TakeVps(const uint8_t* unit, uint32_t length)
{
    uint32_t id = unit[2] >> 4;
    if (id < vpsStore_.size() && SameBytes(vpsStore_[id], unit, length)) return;
    if (probe_.ParseVps(unit, length) < 0) return;
    StoreAt(vpsStore_, id, unit, length);
    if (reader_.HasVps(id)) return;
    reader_.ParseVps(unit, length);
    Report(frameRate_, static_cast<int32_t>(reader_.FrameRate()));
}

// A changed SPS of a known id is stored, but the picture format stays that of the first one.
void H265PacketHandler::TakeSps(const uint8_t* unit, uint32_t length)
{
    for (const Bytes& stored : spsStore_)
        if (SameBytes(stored, unit, length)) return;
    int id = probe_.ParseSps(unit, length);
    if (id < 0) return;
    StoreAt(spsStore_, static_cast<uint32_t>(id), unit, length);
    if (reader_.HasSps(static_cast<uint32_t>(id))) return;
    reader_.ParseSps(unit, length);
    ReportPictureFormat(static_cast<int32_t>(reader_.GetWidth()), static_cast<int32_t>(reader_.GetHeight()),
                        static_cast<int32_t>(reader_.FrameRate()));
}

// Slice headers are read with the first PPS that arrived; every id's newest PPS is prefixed.
void H265PacketHandler::TakePps(const uint8_t* unit, uint32_t length)
{
    for (const Pps& pps : ppsList_)
        if (SameBytes(pps.bytes, unit, length)) return;
    int id = probe_.ParsePps(unit, length);
    if (id < 0) return;
    if (!reader_.HasPps(0)) reader_.ParsePps(unit, length);
    for (Pps& pps : ppsList_) {
        if (pps.id == static_cast<uint32_t>(id)) {
            pps.bytes.assign(unit, unit + length);
            return;
        }
    }
    ppsList_.push_back(Pps{static_cast<uint32_t>(id), Bytes(unit, unit + length)});
}

bool H265PacketHandler::ReadSegment(const uint8_t* unit, uint32_t size, H265SliceHeader& header) const
{
    if (size <= kNalHeaderSize || !IsSliceType(NalUnitType(unit))) return false;
    if ((unit[2] & kFirstSegmentBit) == 0) {
        header.first_slice_segment_in_pic_flag = 0;
        return true;
    }
    // No PPS yet, or a header the reader rejects.
    return reader_.ParseSliceHeader(unit + kNalHeaderSize, size - kNalHeaderSize, NalUnitType(unit), header);
}

bool H265PacketHandler::PeekSlice(const uint8_t* unit, uint32_t size, uint8_t& frameType, bool& opensPicture) const
{
    H265SliceHeader header = firstSegment_;
    if (!ReadSegment(unit, size, header)) return false;
    frameType = FrameTypeOfSliceType(header.slice_type);
    opensPicture = header.first_slice_segment_in_pic_flag != 0;
    return frameType != kFrameTypeNone;
}

uint32_t H265PacketHandler::ProcessUnit(const uint8_t* piece, uint32_t size, uint64_t ms)
{
    userDataFlag_ = 0;
    if (size < kNalHeaderSize) return 0;
    uint32_t type = NalUnitType(piece);
    if (IsSliceType(type)) {
        if (!ReadSegment(piece, size, firstSegment_)) return 0;
        return ProcessSlice(piece, size, FrameTypeOfSliceType(firstSegment_.slice_type),
                            firstSegment_.first_slice_segment_in_pic_flag != 0, ms);
    }
    switch (type) {
        case kNalVps:
        case kNalSps:
        case kNalPps:
            TakeParameterSet(piece, size);
            return 0;
        case kNalPrefixSei:
            CopyUserData(piece, size);
            return 0;
        default:
            return 0;
    }
}

// Nothing without a VPS, nor with a VPS alone; ids never received leave no empty unit behind.
void H265PacketHandler::WriteKeyPrefix(QM::IMediaFrame& frame) const
{
    auto anyStored = [](const std::vector<Bytes>& store) {
        for (const Bytes& unit : store)
            if (!unit.empty()) return true;
        return false;
    };
    bool haveSps = anyStored(spsStore_);
    if (!anyStored(vpsStore_) || (!haveSps && ppsList_.empty())) return;

    auto appendAll = [&frame](const std::vector<Bytes>& store) {
        for (const Bytes& unit : store)
            if (!unit.empty()) frame.Append(unit.data(), static_cast<uint32_t>(unit.size()), 0);
    };
    appendAll(vpsStore_);
    appendAll(spsStore_);
    for (const Pps& pps : ppsList_)
        frame.Append(pps.bytes.data(), static_cast<uint32_t>(pps.bytes.size()), 0);
}

}  // namespace ipcam
