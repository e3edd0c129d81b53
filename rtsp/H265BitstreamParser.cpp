/*
 * Reads H.265 parameter sets into tables indexed by id and uses them to parse the start of slice
 * segment headers. ParseVps, ParseSps and ParsePps each fill a fresh record, store it once the
 * read has succeeded and return its id, or -1 with nothing changed. Timing from a VPS or an SPS
 * goes to one shared frame rate, so the last usable one wins. An SPS with id 0 also fills
 * geometry_, which ParseSliceHeader needs for the length of the address field, so parameter sets
 * must be parsed before slices.
 */
#include "rtsp/H265BitstreamParser.h"

#include "rtsp/H265SyntaxReader.h"

namespace {

// IRAP pictures (BLA_W_LP to RSV_IRAP_VCL23) carry no_output_of_prior_pics_flag.
constexpr uint32_t kFirstIrapNalType = 16;
constexpr uint32_t kLastIrapNalType = 23;

// Replaces whatever was stored under the same id. The list grows to id + 1 entries, with default
// records in between, so the id must be kept small by the caller.
template <typename Record>
void StoreAt(std::vector<Record>& list, uint32_t id, Record&& record)
{
    if (list.size() <= id) list.resize(id + 1);
    list[id] = std::move(record);
}

// Reads one parameter-set NAL unit into a fresh record, past its 2-byte header.
template <typename Record>
bool ReadUnit(const uint8_t* nal, uint32_t size, bool (*read)(H265BitReader&, Record&), Record& record)
{
    H265BitReader reader(nal, size);
    h265::SkipNalUnitHeader(reader);
    return read(reader, record);
}

// Ceil(Log2(n)), 0 for n of 0 or 1.
uint32_t CeilLog2(uint32_t n)
{
    // For 510 the loop passes 256 and stops at 512, giving 9. The 64-bit shift stays defined up to
    // bits = 32, where the loop ends.
    uint32_t bits = 0;
    while (bits < 32 && (uint64_t(1) << bits) < n) ++bits;
    return bits;
}

}  // namespace

// Unlike in H.264 the tick is a whole picture, so there is no factor 2: 60000 / 1001 gives 59. A
// zero tick length changes nothing, which also avoids the division by zero, and a rate below 1
// becomes 1.
void H265BitstreamParser::SetFrameRate(uint32_t numUnitsInTick, uint32_t timeScale)
{
    if (numUnitsInTick == 0) return;
    timingSeen_ = 1;
    uint32_t rate = timeScale / numUnitsInTick;
    frameRate_ = rate ? rate : 1;
}

int H265BitstreamParser::ParseVps(const uint8_t* nal, uint32_t size)
{
    H265Vps vps;
    if (!ReadUnit(nal, size, h265::ReadVps, vps)) return -1;
    if (vps.vps_timing_info_present_flag) SetFrameRate(vps.vps_num_units_in_tick, vps.vps_time_scale);
    // The id is taken out first because the record is moved into the table on the next line.
    uint32_t id = vps.vps_video_parameter_set_id;
    StoreAt(vps_, id, std::move(vps));
    return static_cast<int>(id);
}

int H265BitstreamParser::ParseSps(const uint8_t* nal, uint32_t size)
{
    H265Sps sps;
    if (!ReadUnit(nal, size, h265::ReadSps, sps)) return -1;
    if (sps.vui.vui_timing_info_present_flag)
        SetFrameRate(sps.vui.vui_num_units_in_tick, sps.vui.vui_time_scale);

    // Table 6-1.
    if (sps.separate_colour_plane_flag || sps.chroma_format_idc == 0 || sps.chroma_format_idc == 3) {
        subWidthC_ = 1;
        subHeightC_ = 1;
    } else if (sps.chroma_format_idc == 1) {
        subWidthC_ = 2;
        subHeightC_ = 2;
    } else {
        subWidthC_ = 2;
        subHeightC_ = 1;
    }

    // The chroma divisors above must be set by this point, since the geometry divides by them.
    uint32_t id = sps.sps_seq_parameter_set_id;
    if (id == 0) {
        // Clause 7.4.3.2.1; the log2 sizes are within 3 to 6 once read.
        H265Geometry& g = geometry_;
        uint32_t width = sps.pic_width_in_luma_samples;
        uint32_t height = sps.pic_height_in_luma_samples;
        g.MinCbLog2SizeY = sps.log2_min_luma_coding_block_size_minus3 + 3;
        // The CTB size is coded as a difference from the smallest coding block: a minus3 value of
        // 0 and a difference of 3 give 8-sample blocks and 64-sample CTBs.
        g.CtbLog2SizeY = g.MinCbLog2SizeY + sps.log2_diff_max_min_luma_coding_block_size;
        g.MinCbSizeY = 1u << g.MinCbLog2SizeY;
        g.CtbSizeY = 1u << g.CtbLog2SizeY;
        g.PicWidthInMinCbsY = width >> g.MinCbLog2SizeY;
        // Rounded up, because a CTB cut by the picture edge still counts: 1920x1080 with 64-sample
        // CTBs is 30 x 17, so PicSizeInCtbsY is 510.
        g.PicWidthInCtbsY = (width + g.CtbSizeY - 1) >> g.CtbLog2SizeY;
        g.PicHeightInMinCbsY = height >> g.MinCbLog2SizeY;
        g.PicHeightInCtbsY = (height + g.CtbSizeY - 1) >> g.CtbLog2SizeY;
        g.PicSizeInMinCbsY = g.PicWidthInMinCbsY * g.PicHeightInMinCbsY;
        g.PicSizeInCtbsY = g.PicWidthInCtbsY * g.PicHeightInCtbsY;
        g.PicSizeInSamplesY = width * height;
        g.PicWidthInSamplesC = width / subWidthC_;
        g.PicHeightInSamplesC = height / subHeightC_;
    }
    // Last use of sps: the geometry has to be computed before this move.
    StoreAt(sps_, id, std::move(sps));
    return static_cast<int>(id);
}

int H265BitstreamParser::ParsePps(const uint8_t* nal, uint32_t size)
{
    H265Pps pps;
    if (!ReadUnit(nal, size, h265::ReadPps, pps)) return -1;
    uint32_t id = pps.pps_pic_parameter_set_id;
    StoreAt(pps_, id, std::move(pps));
    return static_cast<int>(id);
}

bool H265BitstreamParser::HasVps(uint32_t id) const
{
    for (const H265Vps& vps : vps_)
        if (vps.vps_video_parameter_set_id == id) return true;
    return false;
}

bool H265BitstreamParser::HasSps(uint32_t id) const
{
    for (const H265Sps& sps : sps_)
        if (sps.sps_seq_parameter_set_id == id) return true;
    return false;
}

bool H265BitstreamParser::HasPps(uint32_t id) const
{
    for (const H265Pps& pps : pps_)
        if (pps.pps_pic_parameter_set_id == id) return true;
    return false;
}

uint32_t H265BitstreamParser::GetWidth() const
{
    // The luma width as coded in entry 0, with no cropping applied; 1 while no SPS has been
    // stored.
    return sps_.empty() ? 1 : sps_[0].pic_width_in_luma_samples;
}

uint32_t H265BitstreamParser::GetHeight() const
{
    return sps_.empty() ? 1 : sps_[0].pic_height_in_luma_samples;
}

// slice_segment_header(), clause 7.3.6.1, up to slice_type.
bool H265BitstreamParser::ParseSliceHeader(const uint8_t* data, uint32_t size, uint32_t nalUnitType,
                                           H265SliceHeader& header) const
{
    // data must start after the 2-byte NAL unit header, as nothing is skipped here and the type
    // comes in as an argument. Without a PPS the optional fields cannot be located, so the parse
    // is refused.
    if (!data || pps_.empty()) return false;
    const H265Pps& pps = pps_[0];
    H265BitReader reader(data, size);
    H265SliceHeader read;
    read.first_slice_segment_in_pic_flag = static_cast<uint8_t>(reader.ReadBit());
    if (nalUnitType >= kFirstIrapNalType && nalUnitType <= kLastIrapNalType)
        read.no_output_of_prior_pics_flag = static_cast<uint8_t>(reader.ReadBit());
    uint32_t ppsId = reader.ReadUE();
    if (ppsId > h265::kMaxPpsId) return false;
    read.slice_pic_parameter_set_id = static_cast<uint8_t>(ppsId);
    if (!read.first_slice_segment_in_pic_flag) {
        if (pps.dependent_slice_segments_enabled_flag)
            read.dependent_slice_segment_flag = static_cast<uint8_t>(reader.ReadBit());
        // The address takes just enough bits to number the CTBs of the picture: 510 CTBs need 9
        // bits, and a single CTB needs none. The first segment carries no address.
        read.slice_segment_address = reader.ReadBits(CeilLog2(geometry_.PicSizeInCtbsY));
    }
    if (!read.dependent_slice_segment_flag) {
        // Exactly this many flags must be consumed to keep the reader aligned with the fields that
        // follow.
        for (uint32_t i = 0; i < pps.num_extra_slice_header_bits; ++i)
            read.slice_reserved_flag.push_back(static_cast<uint8_t>(reader.ReadBit()));
    }
    read.slice_type = reader.ReadUE();
    if (read.slice_type > h265::kMaxSliceType || reader.Failed()) return false;
    // The caller's header is written on success only; each false return leaves it as it was.
    header = std::move(read);
    return true;
}
