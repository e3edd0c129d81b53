/*
 * Finds NAL units in H.264 byte-stream data and turns an SPS into a picture size and frame rate.
 * ParseFrame steps from start code to start code with NextNalUnit, hands SPS units to ParseSps and
 * ends at the first coded slice. ParseSps lets ReadSps, and through it ReadVui, fill local records
 * and copies them to the members once the whole parse has succeeded, so a bad SPS leaves the
 * former format in force. One bit position runs through all these reads, so elements must be
 * consumed in stream order, including those whose value is dropped.
 */
#include "rtsp/H264BitstreamParser.h"

#include <algorithm>
#include <iterator>

#include "rtsp/NalBitReader.h"

namespace {

constexpr uint32_t kNalTypeSliceNonIdr = 1;
constexpr uint32_t kNalTypeSliceIdr = 5;
constexpr uint32_t kNalTypeSps = 7;

// Limits of ITU-T H.264 (clause 7.4.2.1.1 and Annex A).
constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxChromaFormatIdc = 3;
// Allows bit depths from 8 to 14.
constexpr uint32_t kMaxBitDepthMinus8 = 6;
constexpr uint32_t kMaxLog2Minus4 = 12;  // log2_max_frame_num_minus4, log2_max_pic_order_cnt_lsb_minus4
constexpr uint32_t kMaxPicOrderCntType = 2;
constexpr uint32_t kMaxRefFramesInPicOrderCntCycle = 255;
constexpr uint32_t kMaxNumRefFrames = 16;
// Sqrt(8 x MaxFS) of the largest level in Table A-1 (MaxFS 139264).
constexpr uint32_t kMaxMbsPerDimension = 1055;
constexpr uint32_t kMaxCpbCntMinus1 = 31;
constexpr uint32_t kExtendedSar = 255;

// Table 8-12 (4x4) and Table 8-13 (8x8): the frame zig-zag scans.
const uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Entry j is the raster position of the j-th value read: the third one (j = 2) belongs at index 8,
// the start of the second row.
const uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The profiles whose SPS carries chroma_format_idc and the scaling matrices (clause 7.3.2.1.1),
// with the withdrawn High 4:4:4 profile (144).
bool HasChromaFields(uint32_t profileIdc)
{
    static const uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};
    return std::find(std::begin(kProfiles), std::end(kProfiles), profileIdc) != std::end(kProfiles);
}

// scaling_list(), clause 7.3.2.1.1.1.
bool ReadScalingList(H264BitReader& reader, uint32_t* list, unsigned size, const uint8_t* scan,
                     uint8_t& useDefault)
{
    // Each entry is coded as a difference from the one before, starting from 8. Once nextScale is
    // 0 no more deltas are read and the last scale fills the rest of the list.
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    for (unsigned j = 0; j < size; ++j) {
        if (nextScale != 0) {
            int32_t delta = reader.ReadSE();
            if (delta < -128 || delta > 127) return false;
            // Adding 256 keeps the sum positive for the smallest delta, and the modulo wraps it to
            // 0 to 255: 8 with a delta of -10 gives 254.
            nextScale = (lastScale + delta + 256) % 256;
            // A 0 at the first entry selects the default matrix, as with a delta of -8. The list
            // is then filled with 8s, so the flag must be looked at before the list. A 0 further
            // on just ends the deltas.
            useDefault = (j == 0 && nextScale == 0);
        }
        list[scan[j]] = nextScale == 0 ? lastScale : nextScale;
        lastScale = list[scan[j]];
    }
    return true;
}

// Crop units of clause 7.4.2.1.1 (frame_crop_*_offset semantics) from ChromaArrayType.
uint32_t CropUnitX(const H264SpsRecord& sps)
{
    // Separately coded colour planes are cropped like monochrome, one sample per unit.
    uint32_t chromaArrayType = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
    return chromaArrayType == 0 || chromaArrayType == 3 ? 1 : 2;
}

// 4:2:0 halves the chroma rows, and without frame_mbs_only_flag the offsets count rows of a field,
// so the unit doubles: 4:2:0 gives 2 for frame-only streams and 4 otherwise.
uint32_t CropUnitY(const H264SpsRecord& sps)
{
    uint32_t chromaArrayType = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
    uint32_t subHeightC = chromaArrayType == 1 ? 2 : 1;
    return subHeightC * (2 - sps.frame_mbs_only_flag);
}

}  // namespace

// Shifts the bytes through a 32-bit window holding the last four, so a start code is found at any
// alignment in one pass.
const uint8_t* H264BitstreamParser::NextNalUnit(const uint8_t* data, uint32_t& size)
{
    if (!data || size < 4) {
        size = 0;
        return nullptr;
    }
    // The set upper bytes prevent a match until four real bytes are in the window. Starting from 0
    // would accept data that begins with 00 00 01.
    uint32_t window = 0xFFFFFF00u | data[0];
    for (uint32_t i = 1; i < size; ++i) {
        window = (window << 8) | data[i];
        if (window == 0x00000001u) {
            // With a start code at the very front i is 3, so 4 bytes come off size and the unit
            // begins at data + 4. A start code that ends the data gives a non-null pointer with
            // size 0.
            size -= i + 1;
            return data + i + 1;
        }
    }
    size = 0;
    return nullptr;
}

// sliceType keeps the caller's value when no slice is found. A non-IDR slice does set it although
// the result is false, so false alone does not mean that there was no slice.
bool H264BitstreamParser::ParseFrame(const uint8_t* buffer, uint32_t size, uint32_t& sliceType)
{
    uint32_t rest = size;
    const uint8_t* unit = NextNalUnit(buffer, rest);
    while (unit) {
        // Each unit ends where the next start code begins, so a cut unit reads as cut.
        uint32_t afterNext = rest;
        // NextNalUnit overwrites the size passed to it, so it gets a copy: rest is still needed as
        // the length of the last unit.
        const uint8_t* next = NextNalUnit(unit, afterNext);
        uint32_t unitSize = next ? static_cast<uint32_t>(next - unit) - 4 : rest;

        H264BitReader reader(unit, unitSize);
        reader.ReadBits(3);  // forbidden_zero_bit, nal_ref_idc
        uint32_t nalUnitType = reader.ReadBits(5);
        if (nalUnitType == kNalTypeSps) {
            // A rejected SPS does not clear the flag, because the record of the last good one is
            // still held.
            if (ParseSps(unit, unitSize)) spsSeen_ = true;
        } else if (nalUnitType == kNalTypeSliceNonIdr || nalUnitType == kNalTypeSliceIdr) {
            reader.ReadUE();  // first_mb_in_slice
            sliceType = reader.ReadUE() % 5;
            return nalUnitType == kNalTypeSliceIdr && spsSeen_;
        }
        unit = next;
        rest = afterNext;
    }
    return false;
}

// Does not touch spsSeen_; that flag is set by ParseFrame.
bool H264BitstreamParser::ParseSps(const uint8_t* nal, uint32_t size)
{
    H264BitReader reader(nal, size);
    reader.ReadBits(3);  // forbidden_zero_bit, nal_ref_idc
    if (reader.ReadBits(5) != kNalTypeSps) return false;
    H264SpsRecord sps;
    Timing timing;
    if (!ReadSps(reader, sps, timing) || reader.Failed()) return false;
    sps_ = sps;
    if (timing.present) {
        fixedFrameRate_ = timing.fixedFrameRate;
        // A rate of 0 means num_units_in_tick was 0; the rate of an earlier SPS, or the initial
        // 30, then stays. An SPS without timing leaves both timing members alone.
        if (timing.frameRate) frameRate_ = timing.frameRate;
    }
    return true;
}

// Limits are checked soon after the reads, since the values later serve as loop bounds and as
// factors in 32-bit arithmetic.
bool H264BitstreamParser::ReadSps(H264BitReader& reader, H264SpsRecord& sps, Timing& timing)
{
    sps.profile_idc = reader.ReadBits(8);
    sps.constraint_set0_flag = reader.ReadBit();
    sps.constraint_set1_flag = reader.ReadBit();
    sps.constraint_set2_flag = reader.ReadBit();
    sps.constraint_set3_flag = reader.ReadBit();
    sps.reserved_zero_4bits = reader.ReadBits(4);
    sps.level_idc = reader.ReadBits(8);
    sps.seq_parameter_set_id = reader.ReadUE();
    if (sps.seq_parameter_set_id > kMaxSpsId) return false;

    sps.chroma_format_idc = 1;  // inferred 4:2:0 when absent
    if (HasChromaFields(sps.profile_idc)) {
        sps.chroma_format_idc = reader.ReadUE();
        if (sps.chroma_format_idc > kMaxChromaFormatIdc) return false;
        if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = reader.ReadBit();
        sps.bit_depth_luma_minus8 = reader.ReadUE();
        sps.bit_depth_chroma_minus8 = reader.ReadUE();
        if (sps.bit_depth_luma_minus8 > kMaxBitDepthMinus8 ||
            sps.bit_depth_chroma_minus8 > kMaxBitDepthMinus8)
            return false;
        sps.qpprime_y_zero_transform_bypass_flag = reader.ReadBit();
        sps.seq_scaling_matrix_present_flag = reader.ReadBit();
        if (sps.seq_scaling_matrix_present_flag) {
            // Six 4x4 lists come first, then the 8x8 lists: two normally, six for 4:4:4, where Cb
            // and Cr have their own.
            unsigned lists = sps.chroma_format_idc == 3 ? 12 : 8;
            for (unsigned i = 0; i < lists; ++i) {
                sps.seq_scaling_list_present_flag[i] = reader.ReadBit();
                if (!sps.seq_scaling_list_present_flag[i]) continue;
                bool ok = i < 6 ? ReadScalingList(reader, sps.ScalingList4x4[i], 16, kZigZag4x4,
                                                  sps.UseDefaultScalingMatrixFlag[i])
                                : ReadScalingList(reader, sps.ScalingList8x8[i - 6], 64, kZigZag8x8,
                                                  sps.UseDefaultScalingMatrixFlag[i]);
                if (!ok || reader.Failed()) return false;
            }
        }
    }

    sps.log2_max_frame_num_minus4 = reader.ReadUE();
    if (sps.log2_max_frame_num_minus4 > kMaxLog2Minus4) return false;
    sps.pic_order_cnt_type = reader.ReadUE();
    if (sps.pic_order_cnt_type > kMaxPicOrderCntType) return false;
    if (sps.pic_order_cnt_type == 0) {
        sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ReadUE();
        if (sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return false;
    } else if (sps.pic_order_cnt_type == 1) {
        sps.delta_pic_order_always_zero_flag = reader.ReadBit();
        sps.offset_for_non_ref_pic = reader.ReadSE();
        sps.offset_for_top_to_bottom_field = reader.ReadSE();
        sps.num_ref_frames_in_pic_order_cnt_cycle = reader.ReadUE();
        if (sps.num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPicOrderCntCycle) return false;
        // The cycle may have 255 entries while the record holds 16. The others must still be read,
        // or the fields after them would start at the wrong bit.
        for (uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle && !reader.Failed(); ++i) {
            int32_t offset = reader.ReadSE();
            if (i < 16) sps.offset_for_ref_frame[i] = offset;
        }
    }

    sps.max_num_ref_frames = reader.ReadUE();
    if (sps.max_num_ref_frames > kMaxNumRefFrames) return false;
    sps.gaps_in_frame_num_value_allowed_flag = reader.ReadBit();
    sps.pic_width_in_mbs_minus1 = reader.ReadUE();
    sps.pic_height_in_map_units_minus1 = reader.ReadUE();
    sps.frame_mbs_only_flag = reader.ReadBit();
    // The field is one less than the width, hence >=: 1054 stands for 1055 macroblocks, the widest
    // accepted.
    if (sps.pic_width_in_mbs_minus1 >= kMaxMbsPerDimension) return false;
    // The 64-bit sum keeps 0xFFFFFFFF + 1 from wrapping to 0. Without frame_mbs_only_flag a map
    // unit covers two macroblock rows, so 34 units count as 68 rows.
    if (uint64_t(sps.pic_height_in_map_units_minus1 + uint64_t(1)) * (2 - sps.frame_mbs_only_flag) >
        kMaxMbsPerDimension)
        return false;
    if (!sps.frame_mbs_only_flag) sps.mb_adaptive_frame_field_flag = reader.ReadBit();
    sps.direct_8x8_inference_flag = reader.ReadBit();
    sps.frame_cropping_flag = reader.ReadBit();
    if (sps.frame_cropping_flag) {
        sps.frame_crop_left_offset = reader.ReadUE();
        sps.frame_crop_right_offset = reader.ReadUE();
        sps.frame_crop_top_offset = reader.ReadUE();
        sps.frame_crop_bottom_offset = reader.ReadUE();
        // The crop must leave at least one sample in each direction.
        uint64_t width = 16 * uint64_t(sps.pic_width_in_mbs_minus1 + 1);
        uint64_t height =
            16 * uint64_t(sps.pic_height_in_map_units_minus1 + 1) * (2 - sps.frame_mbs_only_flag);
        // The offsets have no limit of their own, so sums and products are taken in 64 bits. This
        // check is what keeps the unsigned subtractions in GetWidth and GetHeight from wrapping.
        if (uint64_t(CropUnitX(sps)) * (uint64_t(sps.frame_crop_left_offset) + sps.frame_crop_right_offset) >=
                width ||
            uint64_t(CropUnitY(sps)) * (uint64_t(sps.frame_crop_top_offset) + sps.frame_crop_bottom_offset) >=
                height)
            return false;
    }
    sps.vui_parameters_present_flag = reader.ReadBit();
    // A failure inside the VUI also rejects the SPS, even though the picture size is complete by
    // now.
    if (reader.Failed()) return false;
    return !sps.vui_parameters_present_flag || ReadVui(reader, timing);
}

// vui_parameters(), Annex E.1.1, up to the NAL HRD parameters.
bool H264BitstreamParser::ReadVui(H264BitReader& reader, Timing& timing)
{
    if (reader.ReadBit()) {                                           // aspect_ratio_info_present_flag
        // Values ahead of the timing fields are dropped, but their bits must be stepped over
        // exactly to reach the timing.
        if (reader.ReadBits(8) == kExtendedSar) reader.ReadBits(32);  // sar_width, sar_height
    }
    if (reader.ReadBit()) reader.ReadBit();  // overscan_info_present_flag, overscan_appropriate_flag
    if (reader.ReadBit()) {                  // video_signal_type_present_flag
        reader.ReadBits(4);                  // video_format, video_full_range_flag
        if (reader.ReadBit())
            reader.ReadBits(24);  // colour_primaries, transfer_characteristics, matrix_coefficients
    }
    if (reader.ReadBit()) {  // chroma_loc_info_present_flag
        reader.ReadUE();
        reader.ReadUE();
    }
    if (reader.ReadBit()) {  // timing_info_present_flag
        uint32_t numUnitsInTick = reader.ReadBits(32);
        uint32_t timeScale = reader.ReadBits(32);
        timing.present = true;
        timing.fixedFrameRate = reader.ReadBit() != 0;
        if (numUnitsInTick != 0) {
            // The clock ticks per field, two to a frame: 60000 / (2 x 1001) gives 29, the fraction
            // dropped. The doubling is done in 64 bits so it cannot overflow, and a rate below 1
            // becomes 1.
            uint64_t rate = timeScale / (2 * uint64_t(numUnitsInTick));
            timing.frameRate = rate ? static_cast<uint32_t>(rate) : 1;
        }
    }
    if (reader.ReadBit()) {  // nal_hrd_parameters_present_flag: hrd_parameters(), E.1.2
        uint32_t cpbCntMinus1 = reader.ReadUE();
        if (cpbCntMinus1 > kMaxCpbCntMinus1) return false;
        reader.ReadBits(8);  // bit_rate_scale, cpb_size_scale
        // The count is coded minus one, so the loop includes cpbCntMinus1 and runs at least once
        // on readable data.
        for (uint32_t i = 0; i <= cpbCntMinus1 && !reader.Failed(); ++i) {
            reader.ReadUE();   // bit_rate_value_minus1
            reader.ReadUE();   // cpb_size_value_minus1
            reader.ReadBit();  // cbr_flag
        }
        reader.ReadBits(20);  // the four delay and time-offset lengths
    }
    return !reader.Failed();
}

uint32_t H264BitstreamParser::GetWidth() const
{
    // 120 macroblocks without cropping give 1920. Before any SPS the zeroed record gives 16.
    return 16 * (sps_.pic_width_in_mbs_minus1 + 1) -
           CropUnitX(sps_) * (sps_.frame_crop_left_offset + sps_.frame_crop_right_offset);
}

uint32_t H264BitstreamParser::GetHeight() const
{
    // 68 map units of a frame-only 4:2:0 stream with a bottom offset of 4 give 16 x 1 x 68 - 2 x 4
    // = 1080. Before any SPS the result is 32.
    return 16 * (2 - sps_.frame_mbs_only_flag) * (sps_.pic_height_in_map_units_minus1 + 1) -
           CropUnitY(sps_) * (sps_.frame_crop_top_offset + sps_.frame_crop_bottom_offset);
}
