/*
 * Decodes the payloads of H.265 parameter sets, bit by bit, from an H265BitReader into the records
 * of H265ParameterSets.h. SkipNalUnitHeader has to run first on a reader that starts at the NAL
 * unit header; ReadVps, ReadSps or ReadPps then goes on from the same position. Elements have no
 * markers, so even unwanted ones must be read in exact order and width, or everything after them
 * is misread. Values that set a list size or a loop count are limited before they are used, while
 * truncation is caught through the reader's Failed(). A false result leaves the record partly
 * filled, so the caller must discard it.
 */
#include "rtsp/H265SyntaxReader.h"

#include <algorithm>

namespace h265 {

namespace {

// The aspect_ratio_idc that is followed by an explicit width and height.
constexpr uint32_t kExtendedSar = 255;
constexpr uint32_t kMaxBitDepthMinus8 = 8;
// Limits the LSB length to 16 bits, which also bounds the width of the long-term reference fields
// in ReadSps.
constexpr uint32_t kMaxLog2PocLsbMinus4 = 12;
// 32767, so that the value plus 1 is at most 32768 and converts to int32_t without overflow.
constexpr uint32_t kMaxDeltaPocMinus1 = (1u << 15) - 1;

// sub_layer_ordering_info of the VPS and SPS: for i from (present ? 0 : max) to max.
void ReadSubLayerOrdering(H265BitReader& reader, uint32_t presentFlag, uint32_t maxSubLayersMinus1,
                          H265SubLayerOrdering& ordering)
{
    // Both callers run ReadProfileTierLevel first, which rejects a sub-layer count above the limit
    // before it sizes these lists.
    ordering.max_dec_pic_buffering_minus1.assign(maxSubLayersMinus1 + 1, 0);
    ordering.max_num_reorder_pics.assign(maxSubLayersMinus1 + 1, 0);
    ordering.max_latency_increase_plus1.assign(maxSubLayersMinus1 + 1, 0);
    // With a highest index of 2, flag 1 reads entries 0, 1 and 2, and flag 0 reads entry 2 alone.
    // Truncation is not tested here; the callers do it later.
    for (uint32_t i = presentFlag ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        ordering.max_dec_pic_buffering_minus1[i] = reader.ReadUE();
        ordering.max_num_reorder_pics[i] = reader.ReadUE();
        ordering.max_latency_increase_plus1[i] = reader.ReadUE();
    }
}

// The 88 bits of a sub-layer's profile: space, tier, idc, 32 compatibility flags, 4 source and
// constraint flags, 43 reserved bits and one more flag.
constexpr unsigned kSubLayerProfileBits = 2 + 1 + 5 + 32 + 4 + 43 + 1;

// scaling_list_data(), clause 7.3.4.
bool ReadScalingListData(H265BitReader& reader, H265ScalingListData& data)
{
    for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
        // The 32x32 size codes matrices 0 and 3 alone, hence the step of 3.
        for (unsigned matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            data.scaling_list_pred_mode_flag[sizeId][matrixId] = static_cast<uint8_t>(reader.ReadBit());
            if (!data.scaling_list_pred_mode_flag[sizeId][matrixId]) {
                // Flag 0 means that the list is taken from an earlier matrix, delta steps back, or
                // from the default list when delta is 0. The delta is kept without building the
                // list.
                uint32_t delta = reader.ReadUE();
                // The reference must not lie before matrix 0: matrix 4 allows a delta up to 4. For
                // 32x32 a step spans three ids, so matrix 3 allows 1.
                if (delta > (sizeId == 3 ? matrixId / 3 : matrixId)) return false;
                data.scaling_list_pred_matrix_id_delta[sizeId][matrixId] = delta;
                continue;
            }
            // Coefficients are coded as differences from the one before; the first is predicted
            // from 8 unless a DC value replaces it below.
            int32_t nextCoef = 8;
            // 16 for sizeId 0 and 64 for sizeId 1; the formula gives 256 and 1024 for the larger
            // sizes, which code just an 8x8 grid, hence the cap.
            unsigned coefNum = std::min(64u, 1u << (4 + (sizeId << 1)));
            if (sizeId > 1) {
                int32_t dc = reader.ReadSE();
                // Keeps dc + 8 within 1 to 255.
                if (dc < -7 || dc > 247) return false;
                data.scaling_list_dc_coef_minus8[sizeId - 2][matrixId] = dc;
                nextCoef = dc + 8;
            }
            std::vector<int32_t>& list = data.ScalingList[sizeId][matrixId];
            list.resize(coefNum);
            for (unsigned i = 0; i < coefNum; ++i) {
                int32_t delta = reader.ReadSE();
                if (delta < -128 || delta > 127) return false;
                // Values wrap modulo 256. Adding 256 first keeps the dividend positive, as C++
                // would otherwise give a negative remainder: 8 with delta -10 gives 254.
                nextCoef = (nextCoef + delta + 256) % 256;
                list[i] = nextCoef;
            }
            // Stops a cut unit after the matrix in which it ran out. Predicted matrices skip this
            // test and rely on the final one in ReadSps.
            if (reader.Failed()) return false;
        }
    }
    return true;
}

// The picture order count deltas of one short-term reference picture set (clause 7.4.8).
struct ShortTermRps {
    // S0 holds the negative deltas and S1 the positive ones, nearest picture first. They are kept
    // only while the SPS is parsed, because a predicted set needs the counts and deltas of the set
    // before it to know how many flags to read.
    uint32_t numNegative = 0;
    uint32_t numPositive = 0;
    int32_t deltaPocS0[kMaxDeltaPocs] = {};
    int32_t deltaPocS1[kMaxDeltaPocs] = {};
    uint32_t NumDeltaPocs() const { return numNegative + numPositive; }
};

// Appends unless the list is full. The test is needed because a predicted set has one more
// candidate than its reference has deltas, so a full reference could overflow the array.
bool AddDelta(int32_t* list, uint32_t& count, int32_t dPoc)
{
    if (count >= kMaxDeltaPocs) return false;
    list[count++] = dPoc;
    return true;
}

// st_ref_pic_set(stRpsIdx) of an SPS, clause 7.3.7; a predicted set derives its deltas from the
// set before it, equations 7-61 and 7-62.
bool ReadShortTermRps(H265BitReader& reader, uint32_t idx, std::vector<ShortTermRps>& sets)
{
    // The set must still be empty, since the predicted branch appends to it. The vector must
    // already have its full size, as references into it are held here.
    ShortTermRps& rps = sets[idx];
    // The first set has no predecessor, so its flag is not coded; reading a bit for it would shift
    // all that follows.
    uint32_t interRefPicSetPredictionFlag = idx != 0 ? reader.ReadBit() : 0;
    if (interRefPicSetPredictionFlag) {
        const ShortTermRps& ref = sets[idx - 1];  // delta_idx_minus1 is 0 in an SPS
        uint32_t deltaRpsSign = reader.ReadBit();
        uint32_t absDeltaRpsMinus1 = reader.ReadUE();
        if (absDeltaRpsMinus1 > kMaxDeltaPocMinus1) return false;
        // Sign 1 makes the shift negative: sign 1 with a coded 3 gives -4.
        int32_t deltaRps = (1 - 2 * int32_t(deltaRpsSign)) * int32_t(absDeltaRpsMinus1 + 1);
        // One slot more than there can be deltas: the last index used stands for the reference
        // set's own picture, whose shifted delta is deltaRps itself.
        uint8_t usedByCurrPic[kMaxDeltaPocs + 1] = {};
        uint8_t useDelta[kMaxDeltaPocs + 1] = {};
        for (uint32_t j = 0; j <= ref.NumDeltaPocs(); ++j) {
            usedByCurrPic[j] = static_cast<uint8_t>(reader.ReadBit());
            // The second flag is coded only when the first is 0; a picture in use by the current
            // one is always kept.
            useDelta[j] = usedByCurrPic[j] ? 1 : static_cast<uint8_t>(reader.ReadBit());
        }
        // Negative deltas are gathered nearest first: shifted S1 backwards, then deltaRps, then
        // shifted S0. With S0 {-2}, S1 {1, 3}, deltaRps -4 and all flags set, the result is -1,
        // -3, -4, -6. The flags of S1 entries follow those of S0, hence the numNegative offset.
        for (int32_t j = int32_t(ref.numPositive) - 1; j >= 0; --j) {
            int32_t dPoc = ref.deltaPocS1[j] + deltaRps;
            if (dPoc < 0 && useDelta[ref.numNegative + j] && !AddDelta(rps.deltaPocS0, rps.numNegative, dPoc))
                return false;
        }
        if (deltaRps < 0 && useDelta[ref.NumDeltaPocs()] &&
            !AddDelta(rps.deltaPocS0, rps.numNegative, deltaRps))
            return false;
        for (uint32_t j = 0; j < ref.numNegative; ++j) {
            int32_t dPoc = ref.deltaPocS0[j] + deltaRps;
            if (dPoc < 0 && useDelta[j] && !AddDelta(rps.deltaPocS0, rps.numNegative, dPoc)) return false;
        }
        // The mirror image for positive deltas: S0 backwards, deltaRps, then S1. With S0 {-1, -3},
        // S1 {2} and deltaRps 2 the result is 1, 2, 4. A sum of 0 would be the current picture and
        // enters neither list.
        for (int32_t j = int32_t(ref.numNegative) - 1; j >= 0; --j) {
            int32_t dPoc = ref.deltaPocS0[j] + deltaRps;
            if (dPoc > 0 && useDelta[j] && !AddDelta(rps.deltaPocS1, rps.numPositive, dPoc)) return false;
        }
        if (deltaRps > 0 && useDelta[ref.NumDeltaPocs()] &&
            !AddDelta(rps.deltaPocS1, rps.numPositive, deltaRps))
            return false;
        for (uint32_t j = 0; j < ref.numPositive; ++j) {
            int32_t dPoc = ref.deltaPocS1[j] + deltaRps;
            if (dPoc > 0 && useDelta[ref.numNegative + j] && !AddDelta(rps.deltaPocS1, rps.numPositive, dPoc))
                return false;
        }
        // AddDelta limits each list by itself; the sum needs its own limit because the next set
        // indexes its flag arrays by the total.
        return rps.NumDeltaPocs() <= kMaxDeltaPocs;
    }
    uint32_t numNegative = reader.ReadUE();
    uint32_t numPositive = reader.ReadUE();
    // Written as a subtraction because the sum of two large coded values could wrap to a small
    // one. The first test guarantees that the subtraction does not go below zero.
    if (numNegative > kMaxDeltaPocs || numPositive > kMaxDeltaPocs - numNegative) return false;
    int32_t poc = 0;
    for (uint32_t i = 0; i < numNegative; ++i) {
        uint32_t deltaMinus1 = reader.ReadUE();
        if (deltaMinus1 > kMaxDeltaPocMinus1) return false;
        reader.ReadBit();  // used_by_curr_pic_s0_flag
        // Each step is relative to the previous picture and at least 1: coded values 0 and 1 give
        // deltas -1 and -3.
        poc -= int32_t(deltaMinus1 + 1);
        rps.deltaPocS0[i] = poc;
    }
    poc = 0;
    for (uint32_t i = 0; i < numPositive; ++i) {
        uint32_t deltaMinus1 = reader.ReadUE();
        if (deltaMinus1 > kMaxDeltaPocMinus1) return false;
        reader.ReadBit();  // used_by_curr_pic_s1_flag
        // Same accumulation in the other direction, restarted from 0: coded values 0 and 1 give 1
        // and 3.
        poc += int32_t(deltaMinus1 + 1);
        rps.deltaPocS1[i] = poc;
    }
    rps.numNegative = numNegative;
    rps.numPositive = numPositive;
    return !reader.Failed();
}

// sub_layer_hrd_parameters(), Annex E.2.3.
void ReadSubLayerHrd(H265BitReader& reader, uint32_t cpbCntMinus1, uint32_t subPicHrdParamsPresent)
{
    // Nothing is kept; the loop only moves the reader past cpbCntMinus1 + 1 entries, and it ends
    // early once the data has run out.
    for (uint32_t i = 0; i <= cpbCntMinus1 && !reader.Failed(); ++i) {
        reader.ReadUE();  // bit_rate_value_minus1
        reader.ReadUE();  // cpb_size_value_minus1
        if (subPicHrdParamsPresent) {
            reader.ReadUE();  // cpb_size_du_value_minus1
            reader.ReadUE();  // bit_rate_du_value_minus1
        }
        reader.ReadBit();  // cbr_flag
    }
}

// hrd_parameters(commonInfPresentFlag, maxNumSubLayersMinus1), Annex E.2.2.
bool ReadHrd(H265BitReader& reader, bool commonInfPresentFlag, uint32_t maxNumSubLayersMinus1, H265Hrd& hrd)
{
    // If neither the NAL nor the VCL flag is set, the common fields are not coded and the
    // sub-picture flag keeps its 0.
    if (commonInfPresentFlag) {
        hrd.nal_hrd_parameters_present_flag = reader.ReadBit();
        hrd.vcl_hrd_parameters_present_flag = reader.ReadBit();
        if (hrd.nal_hrd_parameters_present_flag || hrd.vcl_hrd_parameters_present_flag) {
            hrd.sub_pic_hrd_params_present_flag = reader.ReadBit();
            if (hrd.sub_pic_hrd_params_present_flag) {
                // tick_divisor_minus2, du_cpb_removal_delay_increment_length_minus1,
                // sub_pic_cpb_params_in_pic_timing_sei_flag, dpb_output_delay_du_length_minus1
                reader.ReadBits(8 + 5 + 1 + 5);
            }
            reader.ReadBits(8);                                           // bit_rate_scale, cpb_size_scale
            // Coded between the two scales and the three 5-bit lengths, so it needs a second test
            // of the same flag.
            if (hrd.sub_pic_hrd_params_present_flag) reader.ReadBits(4);  // cpb_size_du_scale
            // initial_cpb_removal_delay_length_minus1, au_cpb_removal_delay_length_minus1,
            // dpb_output_delay_length_minus1
            reader.ReadBits(15);
        }
    }
    uint32_t count = maxNumSubLayersMinus1 + 1;
    hrd.fixed_pic_rate_general_flag.assign(count, 0);
    hrd.fixed_pic_rate_within_cvs_flag.assign(count, 0);
    hrd.elemental_duration_in_tc_minus1.assign(count, 0);
    hrd.low_delay_hrd_flag.assign(count, 0);
    hrd.cpb_cnt_minus1.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        hrd.fixed_pic_rate_general_flag[i] = static_cast<uint8_t>(reader.ReadBit());
        // A rate fixed in general is also fixed within the coded video sequence, so the second
        // flag is coded only when the first is 0.
        hrd.fixed_pic_rate_within_cvs_flag[i] =
            hrd.fixed_pic_rate_general_flag[i] ? 1 : static_cast<uint8_t>(reader.ReadBit());
        if (hrd.fixed_pic_rate_within_cvs_flag[i])
            hrd.elemental_duration_in_tc_minus1[i] = reader.ReadUE();
        else
            hrd.low_delay_hrd_flag[i] = static_cast<uint8_t>(reader.ReadBit());
        // A sub-layer with low delay codes no count; its 0 stands for a single CPB entry.
        if (!hrd.low_delay_hrd_flag[i]) {
            hrd.cpb_cnt_minus1[i] = reader.ReadUE();
            // Rejected before the count drives the loops of ReadSubLayerHrd.
            if (hrd.cpb_cnt_minus1[i] > kMaxCpbCntMinus1) return false;
        }
        // The NAL entries precede the VCL entries, and both sets use the same count; each call
        // consumes its own set.
        if (hrd.nal_hrd_parameters_present_flag)
            ReadSubLayerHrd(reader, hrd.cpb_cnt_minus1[i], hrd.sub_pic_hrd_params_present_flag);
        if (hrd.vcl_hrd_parameters_present_flag)
            ReadSubLayerHrd(reader, hrd.cpb_cnt_minus1[i], hrd.sub_pic_hrd_params_present_flag);
        if (reader.Failed()) return false;
    }
    return true;
}

// vui_parameters(), Annex E.2.1.
bool ReadVui(H265BitReader& reader, uint32_t maxSubLayersMinus1, H265Vui& vui)
{
    // Most of the VUI is optional groups behind a one-bit flag. The flags that are not stored are
    // only tested, and fields of an absent group keep their 0.
    if (reader.ReadBit()) {  // aspect_ratio_info_present_flag
        vui.aspect_ratio_idc = reader.ReadBits(8);
        if (vui.aspect_ratio_idc == kExtendedSar) {
            vui.sar_width = reader.ReadBits(16);
            vui.sar_height = reader.ReadBits(16);
        }
    }
    // The inner read happens only when the outer bit is 1, so this consumes one or two bits.
    if (reader.ReadBit()) reader.ReadBit();  // overscan_info_present_flag, overscan_appropriate_flag
    if (reader.ReadBit()) {                  // video_signal_type_present_flag
        vui.video_format = reader.ReadBits(3);
        vui.video_full_range_flag = reader.ReadBit();
        if (reader.ReadBit()) {  // colour_description_present_flag
            vui.colour_primaries = reader.ReadBits(8);
            vui.transfer_characteristics = reader.ReadBits(8);
            vui.matrix_coeffs = reader.ReadBits(8);
        }
    }
    if (reader.ReadBit()) {  // chroma_loc_info_present_flag
        vui.chroma_sample_loc_type_top_field = reader.ReadUE();
        vui.chroma_sample_loc_type_bottom_field = reader.ReadUE();
    }
    vui.neutral_chroma_indication_flag = reader.ReadBit();
    vui.field_seq_flag = reader.ReadBit();
    vui.frame_field_info_present_flag = reader.ReadBit();
    if (reader.ReadBit()) {  // default_display_window_flag
        vui.def_disp_win_left_offset = reader.ReadUE();
        vui.def_disp_win_right_offset = reader.ReadUE();
        vui.def_disp_win_top_offset = reader.ReadUE();
        vui.def_disp_win_bottom_offset = reader.ReadUE();
    }
    vui.vui_timing_info_present_flag = reader.ReadBit();
    if (vui.vui_timing_info_present_flag) {
        // Both values take the full 32 bits, and 0 is not rejected here, so a user must check
        // before dividing.
        vui.vui_num_units_in_tick = reader.ReadBits(32);
        vui.vui_time_scale = reader.ReadBits(32);
        vui.vui_poc_proportional_to_timing_flag = reader.ReadBit();
        if (vui.vui_poc_proportional_to_timing_flag) vui.vui_num_ticks_poc_diff_one_minus1 = reader.ReadUE();
        vui.vui_hrd_parameters_present_flag = reader.ReadBit();
        // Passes true because the HRD in a VUI always begins with the common part; the sub-layer
        // count is the one ReadProfileTierLevel has already limited.
        if (vui.vui_hrd_parameters_present_flag && !ReadHrd(reader, true, maxSubLayersMinus1, vui.hrd))
            return false;
    }
    vui.bitstream_restriction_flag = reader.ReadBit();
    if (vui.bitstream_restriction_flag) {
        // tiles_fixed_structure_flag, motion_vectors_over_pic_boundaries_flag,
        // restricted_ref_pic_lists_flag
        reader.ReadBits(3);
        // These five values size nothing here, so they are stored without a range check;
        // truncation is caught by the return below.
        vui.min_spatial_segmentation_idc = reader.ReadUE();
        vui.max_bytes_per_pic_denom = reader.ReadUE();
        vui.max_bits_per_min_cu_denom = reader.ReadUE();
        vui.log2_max_mv_length_horizontal = reader.ReadUE();
        vui.log2_max_mv_length_vertical = reader.ReadUE();
    }
    return !reader.Failed();
}

// The coding block, transform block and PCM sizes of clause 7.4.3.2.1 and Annex A.
bool BlockSizesValid(const H265Sps& sps)
{
    // Each exponent is limited before it is added to another, so that the sums below cannot wrap.
    if (sps.log2_min_luma_coding_block_size_minus3 > 3 || sps.log2_diff_max_min_luma_coding_block_size > 3)
        return false;
    uint32_t minCbLog2 = sps.log2_min_luma_coding_block_size_minus3 + 3;
    uint32_t ctbLog2 = minCbLog2 + sps.log2_diff_max_min_luma_coding_block_size;
    // Coding tree blocks must be 16, 32 or 64 samples wide; a minimum block of 8 with a difference
    // of 0 gives 8 and is refused.
    if (ctbLog2 < 4 || ctbLog2 > 6) return false;
    if (sps.log2_min_luma_transform_block_size_minus2 > 3 ||
        sps.log2_diff_max_min_luma_transform_block_size > 3)
        return false;
    uint32_t minTbLog2 = sps.log2_min_luma_transform_block_size_minus2 + 2;
    uint32_t maxTbLog2 = minTbLog2 + sps.log2_diff_max_min_luma_transform_block_size;
    // The smallest transform block must be smaller than the smallest coding block, and the largest
    // must fit both the coding tree block and 32 samples.
    if (minTbLog2 >= minCbLog2 || maxTbLog2 > std::min(ctbLog2, 5u)) return false;
    // The test above makes minTbLog2 less than ctbLog2, so the unsigned difference cannot wrap. A
    // 64-sample tree block with 4-sample transforms allows a depth of 6 - 2 = 4.
    if (sps.max_transform_hierarchy_depth_inter > ctbLog2 - minTbLog2 ||
        sps.max_transform_hierarchy_depth_intra > ctbLog2 - minTbLog2)
        return false;
    if (sps.pcm_enabled_flag) {
        if (sps.log2_min_pcm_luma_coding_block_size_minus3 > 2 ||
            sps.log2_diff_max_min_pcm_luma_coding_block_size > 2)
            return false;
        uint32_t minPcmLog2 = sps.log2_min_pcm_luma_coding_block_size_minus3 + 3;
        // PCM blocks too are limited to the coding tree block and 32 samples: a minimum of 8 (log2
        // 3) allows a difference of 2 at most.
        if (minPcmLog2 + sps.log2_diff_max_min_pcm_luma_coding_block_size > std::min(ctbLog2, 5u))
            return false;
    }
    return true;
}

}  // namespace

// The Read functions for parameter sets start at the first payload bit, so the 16 header bits must
// be gone before they run.
void SkipNalUnitHeader(H265BitReader& reader) { reader.ReadBits(16); }

bool ReadProfileTierLevel(H265BitReader& reader, bool profilePresentFlag, uint32_t maxNumSubLayersMinus1,
                          H265ProfileTierLevel& ptl)
{
    // Comes first because the count sizes the lists and sets the amount of padding below.
    if (maxNumSubLayersMinus1 > kMaxSubLayersMinus1) return false;
    if (profilePresentFlag) {
        ptl.general_profile_space = reader.ReadBits(2);
        ptl.general_tier_flag = reader.ReadBit();
        ptl.general_profile_idc = reader.ReadBits(5);
        ptl.general_profile_compatibility_flags = reader.ReadBits(32);
        ptl.general_progressive_source_flag = reader.ReadBit();
        ptl.general_interlaced_source_flag = reader.ReadBit();
        ptl.general_non_packed_constraint_flag = reader.ReadBit();
        ptl.general_frame_only_constraint_flag = reader.ReadBit();
        // Together with the fields above and the flag below, this makes the general profile 88
        // bits long, like that of a sub-layer.
        reader.SkipBits(43);  // the general constraint or reserved bits
        reader.ReadBit();     // general_inbld_flag or general_reserved_zero_bit
    }
    ptl.general_level_idc = reader.ReadBits(8);
    ptl.sub_layer_profile_present_flag.assign(maxNumSubLayersMinus1, 0);
    ptl.sub_layer_level_present_flag.assign(maxNumSubLayersMinus1, 0);
    ptl.sub_layer_level_idc.assign(maxNumSubLayersMinus1, 0);
    // The flag pairs of all sub-layers come before any of their data, hence two separate loops.
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        ptl.sub_layer_profile_present_flag[i] = static_cast<uint8_t>(reader.ReadBit());
        ptl.sub_layer_level_present_flag[i] = static_cast<uint8_t>(reader.ReadBit());
    }
    // Pads the pairs to eight whenever there is at least one: two pairs take 4 bits and are
    // followed by 2 * (8 - 2) = 12, in total 16.
    if (maxNumSubLayersMinus1 > 0) reader.ReadBits(2 * (8 - maxNumSubLayersMinus1));  // reserved_zero_2bits
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        // A sub-layer's profile is passed over, but its length must be consumed to reach the level
        // byte and the next sub-layer.
        if (ptl.sub_layer_profile_present_flag[i]) reader.SkipBits(kSubLayerProfileBits);
        if (ptl.sub_layer_level_present_flag[i]) ptl.sub_layer_level_idc[i] = reader.ReadBits(8);
    }
    return !reader.Failed();
}

bool ReadVps(H265BitReader& reader, H265Vps& vps)
{
    // Four bits cannot exceed 15, so unlike the SPS and PPS ids this one needs no range check.
    vps.vps_video_parameter_set_id = reader.ReadBits(4);
    vps.vps_base_layer_internal_flag = reader.ReadBit();
    vps.vps_base_layer_available_flag = reader.ReadBit();
    vps.vps_max_layers_minus1 = reader.ReadBits(6);
    vps.vps_max_sub_layers_minus1 = reader.ReadBits(3);
    vps.vps_temporal_id_nesting_flag = reader.ReadBit();
    reader.ReadBits(16);  // vps_reserved_0xffff_16bits
    if (!ReadProfileTierLevel(reader, true, vps.vps_max_sub_layers_minus1, vps.profile_tier_level))
        return false;
    vps.vps_sub_layer_ordering_info_present_flag = reader.ReadBit();
    ReadSubLayerOrdering(reader, vps.vps_sub_layer_ordering_info_present_flag, vps.vps_max_sub_layers_minus1,
                         vps.ordering);
    vps.vps_max_layer_id = reader.ReadBits(6);
    vps.vps_num_layer_sets_minus1 = reader.ReadUE();
    // Both values are limited before they size the nested lists below.
    if (vps.vps_max_layer_id > kMaxLayerId || vps.vps_num_layer_sets_minus1 > kMaxLayerSetsMinus1)
        return false;
    vps.layer_id_included_flag.assign(vps.vps_num_layer_sets_minus1 + 1, {});
    // Starts at 1 because set 0 has no coded flags. The Failed() test ends the work soon after the
    // data runs out.
    for (uint32_t i = 1; i <= vps.vps_num_layer_sets_minus1 && !reader.Failed(); ++i) {
        std::vector<uint8_t>& included = vps.layer_id_included_flag[i];
        included.resize(vps.vps_max_layer_id + 1);
        for (uint32_t j = 0; j <= vps.vps_max_layer_id; ++j)
            included[j] = static_cast<uint8_t>(reader.ReadBit());
    }
    // Reading ends with the timing block; HRD and extension data behind it are left unread.
    vps.vps_timing_info_present_flag = reader.ReadBit();
    if (vps.vps_timing_info_present_flag) {
        vps.vps_num_units_in_tick = reader.ReadBits(32);
        vps.vps_time_scale = reader.ReadBits(32);
        vps.vps_poc_proportional_to_timing_flag = reader.ReadBit();
        if (vps.vps_poc_proportional_to_timing_flag) vps.vps_num_ticks_poc_diff_one_minus1 = reader.ReadUE();
    }
    return !reader.Failed();
}

bool ReadSps(H265BitReader& reader, H265Sps& sps)
{
    sps.sps_video_parameter_set_id = reader.ReadBits(4);
    sps.sps_max_sub_layers_minus1 = reader.ReadBits(3);
    sps.sps_temporal_id_nesting_flag = reader.ReadBit();
    if (!ReadProfileTierLevel(reader, true, sps.sps_max_sub_layers_minus1, sps.profile_tier_level))
        return false;
    // The id follows a profile block of variable length, so it cannot be found without parsing
    // that block.
    sps.sps_seq_parameter_set_id = reader.ReadUE();
    if (sps.sps_seq_parameter_set_id > kMaxSpsId) return false;
    sps.chroma_format_idc = reader.ReadUE();
    if (sps.chroma_format_idc > 3) return false;
    // Coded for 4:4:4 alone; with other formats it stays 0 and no bit is consumed.
    if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = reader.ReadBit();
    sps.pic_width_in_luma_samples = reader.ReadUE();
    sps.pic_height_in_luma_samples = reader.ReadUE();
    // Rejects empty and oversized pictures, so later geometry works on bounded, nonzero sizes.
    if (sps.pic_width_in_luma_samples == 0 || sps.pic_width_in_luma_samples > kMaxPicDimension ||
        sps.pic_height_in_luma_samples == 0 || sps.pic_height_in_luma_samples > kMaxPicDimension)
        return false;
    sps.conformance_window_flag = reader.ReadBit();
    if (sps.conformance_window_flag) {
        sps.conf_win_left_offset = reader.ReadUE();
        sps.conf_win_right_offset = reader.ReadUE();
        sps.conf_win_top_offset = reader.ReadUE();
        sps.conf_win_bottom_offset = reader.ReadUE();
        // The window must keep at least one sample in each direction (clause 7.4.3.2.1).
        uint64_t subWidthC = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
        uint64_t subHeightC = sps.chroma_format_idc == 1 ? 2 : 1;
        // Sums and products are 64-bit because two coded offsets near 2^32 would wrap in 32 bits
        // and pass. In 4:2:0, height 1088 with a bottom offset of 4 gives 8, which is below 1088
        // and accepted.
        if (subWidthC * (uint64_t(sps.conf_win_left_offset) + sps.conf_win_right_offset) >=
                sps.pic_width_in_luma_samples ||
            subHeightC * (uint64_t(sps.conf_win_top_offset) + sps.conf_win_bottom_offset) >=
                sps.pic_height_in_luma_samples)
            return false;
    }
    sps.bit_depth_luma_minus8 = reader.ReadUE();
    sps.bit_depth_chroma_minus8 = reader.ReadUE();
    sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ReadUE();
    if (sps.bit_depth_luma_minus8 > kMaxBitDepthMinus8 || sps.bit_depth_chroma_minus8 > kMaxBitDepthMinus8 ||
        sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2PocLsbMinus4)
        return false;
    sps.sps_sub_layer_ordering_info_present_flag = reader.ReadBit();
    ReadSubLayerOrdering(reader, sps.sps_sub_layer_ordering_info_present_flag, sps.sps_max_sub_layers_minus1,
                         sps.ordering);
    // Entries that were not coded are 0 and pass; the highest sub-layer's value is always a coded
    // one.
    for (uint32_t buffering : sps.ordering.max_dec_pic_buffering_minus1)
        if (buffering > kMaxDpbSizeMinus1) return false;
    // The block sizes are stored unchecked at first, as their limits depend on each other and on
    // the PCM fields further down.
    sps.log2_min_luma_coding_block_size_minus3 = reader.ReadUE();
    sps.log2_diff_max_min_luma_coding_block_size = reader.ReadUE();
    sps.log2_min_luma_transform_block_size_minus2 = reader.ReadUE();
    sps.log2_diff_max_min_luma_transform_block_size = reader.ReadUE();
    sps.max_transform_hierarchy_depth_inter = reader.ReadUE();
    sps.max_transform_hierarchy_depth_intra = reader.ReadUE();
    sps.scaling_list_enabled_flag = reader.ReadBit();
    if (sps.scaling_list_enabled_flag) {
        // Scaling enabled without coded data means the default lists, which are not filled in
        // here.
        sps.sps_scaling_list_data_present_flag = reader.ReadBit();
        if (sps.sps_scaling_list_data_present_flag && !ReadScalingListData(reader, sps.scaling_list_data))
            return false;
    }
    sps.amp_enabled_flag = reader.ReadBit();
    sps.sample_adaptive_offset_enabled_flag = reader.ReadBit();
    sps.pcm_enabled_flag = reader.ReadBit();
    if (sps.pcm_enabled_flag) {
        sps.pcm_sample_bit_depth_luma_minus1 = reader.ReadBits(4);
        sps.pcm_sample_bit_depth_chroma_minus1 = reader.ReadBits(4);
        sps.log2_min_pcm_luma_coding_block_size_minus3 = reader.ReadUE();
        sps.log2_diff_max_min_pcm_luma_coding_block_size = reader.ReadUE();
        sps.pcm_loop_filter_disabled_flag = reader.ReadBit();
    }
    // Must follow the PCM fields, which it checks together with the coding and transform sizes.
    if (!BlockSizesValid(sps)) return false;
    sps.num_short_term_ref_pic_sets = reader.ReadUE();
    if (sps.num_short_term_ref_pic_sets > kMaxShortTermRefPicSets) return false;
    // Sized once, before the loop, because ReadShortTermRps holds references to two elements. The
    // sets must be read in ascending order, as each may be predicted from the one before; the
    // record itself keeps only their number.
    std::vector<ShortTermRps> sets(sps.num_short_term_ref_pic_sets);
    for (uint32_t i = 0; i < sps.num_short_term_ref_pic_sets; ++i)
        if (!ReadShortTermRps(reader, i, sets)) return false;
    sps.long_term_ref_pics_present_flag = reader.ReadBit();
    if (sps.long_term_ref_pics_present_flag) {
        sps.num_long_term_ref_pics_sps = reader.ReadUE();
        if (sps.num_long_term_ref_pics_sps > kMaxLongTermRefPicsSps) return false;
        sps.lt_ref_pic_poc_lsb_sps.resize(sps.num_long_term_ref_pics_sps);
        sps.used_by_curr_pic_lt_sps_flag.resize(sps.num_long_term_ref_pics_sps);
        for (uint32_t i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
            // The field width is itself coded earlier: a stored 4 means 8 bits per LSB value. The
            // limit tested above keeps it between 4 and 16.
            sps.lt_ref_pic_poc_lsb_sps[i] = reader.ReadBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
            sps.used_by_curr_pic_lt_sps_flag[i] = static_cast<uint8_t>(reader.ReadBit());
        }
    }
    sps.sps_temporal_mvp_enabled_flag = reader.ReadBit();
    sps.strong_intra_smoothing_enabled_flag = reader.ReadBit();
    sps.vui_parameters_present_flag = reader.ReadBit();
    if (sps.vui_parameters_present_flag && !ReadVui(reader, sps.sps_max_sub_layers_minus1, sps.vui))
        return false;
    // The last test for truncation, covering the helpers that do not report it themselves.
    // Extension flags after the VUI are not read.
    return !reader.Failed();
}

bool ReadPps(H265BitReader& reader, H265Pps& pps)
{
    uint32_t ppsId = reader.ReadUE();
    uint32_t spsId = reader.ReadUE();
    // Tested at full width before the casts below, since an id of 256 would turn into 0 in a
    // uint8_t.
    if (ppsId > kMaxPpsId || spsId > kMaxSpsId) return false;
    pps.pps_pic_parameter_set_id = static_cast<uint8_t>(ppsId);
    pps.pps_seq_parameter_set_id = static_cast<uint8_t>(spsId);
    pps.dependent_slice_segments_enabled_flag = reader.ReadBit();
    pps.output_flag_present_flag = reader.ReadBit();
    // Three bits, so a slice header has 0 to 7 reserved flags to pass before slice_type. The rest
    // of the PPS is not read.
    pps.num_extra_slice_header_bits = reader.ReadBits(3);
    return !reader.Failed();
}

}  // namespace h265
