// Records of the H.265 parameter sets and slice segment header as H265BitstreamParser reads
// them. Field names are the syntax element names of ITU-T H.265; per-sub-layer values are lists
// indexed by sub-layer.
#pragma once

#include <cstdint>
#include <vector>

// profile_tier_level(), clause 7.3.3 (the general part; sub-layer profiles are read past).
struct H265ProfileTierLevel {
    // Elements that a unit does not code keep these zero defaults, so a 0 can mean absent as well
    // as coded 0; where a present flag is kept, it tells the two apart.
    uint32_t general_profile_space = 0;
    uint32_t general_tier_flag = 0;
    uint32_t general_profile_idc = 0;
    // Flag 1 therefore lies in bit 30, mask 0x40000000.
    uint32_t general_profile_compatibility_flags = 0;  // flag j in bit 31 - j
    uint32_t general_progressive_source_flag = 0;
    uint32_t general_interlaced_source_flag = 0;
    uint32_t general_non_packed_constraint_flag = 0;
    uint32_t general_frame_only_constraint_flag = 0;
    // Thirty times the level number: level 4.1 is stored as 123.
    uint32_t general_level_idc = 0;
    // These three lists have one entry for each sub-layer below the highest, which the general
    // values describe. They are empty for a stream with a single sub-layer.
    std::vector<uint8_t> sub_layer_profile_present_flag;
    std::vector<uint8_t> sub_layer_level_present_flag;
    // Stays 0 where the matching sub_layer_level_present_flag is 0.
    std::vector<uint32_t> sub_layer_level_idc;
};

// The sub-layer ordering lists of the VPS and SPS.
struct H265SubLayerOrdering {
    // All three lists have max_sub_layers_minus1 + 1 entries. When the ordering-info flag of the
    // VPS or SPS is 0, just the last entry is read and the lower ones stay 0.
    std::vector<uint32_t> max_dec_pic_buffering_minus1;
    std::vector<uint32_t> max_num_reorder_pics;
    // Coded with 1 added, so that 0 can mean no latency limit.
    std::vector<uint32_t> max_latency_increase_plus1;
};

// video_parameter_set_rbsp(), clause 7.3.2.1, up to the timing information.
struct H265Vps {
    uint32_t vps_video_parameter_set_id = 0;
    uint32_t vps_base_layer_internal_flag = 0;
    uint32_t vps_base_layer_available_flag = 0;
    uint32_t vps_max_layers_minus1 = 0;
    uint32_t vps_max_sub_layers_minus1 = 0;
    uint32_t vps_temporal_id_nesting_flag = 0;
    H265ProfileTierLevel profile_tier_level;
    uint32_t vps_sub_layer_ordering_info_present_flag = 0;
    H265SubLayerOrdering ordering;
    uint32_t vps_max_layer_id = 0;
    // Gives layer_id_included_flag its outer size, this value plus 1.
    uint32_t vps_num_layer_sets_minus1 = 0;
    // Entry 0 stays an empty list because the bitstream codes no flags for layer set 0; the others
    // have vps_max_layer_id + 1 flags.
    std::vector<std::vector<uint8_t>> layer_id_included_flag;  // [layer set][layer id]
    uint32_t vps_timing_info_present_flag = 0;
    // A clock tick lasts vps_num_units_in_tick / vps_time_scale seconds: 1001 and 30000 give about
    // 33.37 ms.
    uint32_t vps_num_units_in_tick = 0;
    uint32_t vps_time_scale = 0;
    uint32_t vps_poc_proportional_to_timing_flag = 0;
    uint32_t vps_num_ticks_poc_diff_one_minus1 = 0;
};

// scaling_list_data(), clause 7.3.4: [sizeId][matrixId].
struct H265ScalingListData {
    // For sizeId 3 the reader fills matrixId 0 and 3 alone; the other columns of that row keep
    // their defaults.
    uint8_t scaling_list_pred_mode_flag[4][6] = {};
    uint32_t scaling_list_pred_matrix_id_delta[4][6] = {};
    // Indexed by sizeId - 2, since just the 16x16 and 32x32 lists have a DC value: they use rows 0
    // and 1.
    int32_t scaling_list_dc_coef_minus8[4][6] = {};
    // Holds 16 coefficients for sizeId 0 and 64 for the larger sizes. A list whose pred_mode_flag
    // is 0 stays empty, because the reference it names is not copied in.
    std::vector<int32_t> ScalingList[4][6];
};

// hrd_parameters(), Annex E.2.2 (per sub-layer values; the per-CPB values are read past).
struct H265Hrd {
    uint32_t nal_hrd_parameters_present_flag = 0;
    uint32_t vcl_hrd_parameters_present_flag = 0;
    uint32_t sub_pic_hrd_params_present_flag = 0;
    // The five lists run in parallel, with one entry per sub-layer, the highest included.
    std::vector<uint8_t> fixed_pic_rate_general_flag;
    std::vector<uint8_t> fixed_pic_rate_within_cvs_flag;
    // Read where fixed_pic_rate_within_cvs_flag is 1; low_delay_hrd_flag is read where it is 0, so
    // an entry has one or the other.
    std::vector<uint32_t> elemental_duration_in_tc_minus1;
    std::vector<uint8_t> low_delay_hrd_flag;
    std::vector<uint32_t> cpb_cnt_minus1;
};

// vui_parameters(), Annex E.2.1.
struct H265Vui {
    uint32_t aspect_ratio_idc = 0;
    // Width and height are coded just for aspect_ratio_idc 255; otherwise both stay 0 and the idc
    // names the ratio.
    uint32_t sar_width = 0;
    uint32_t sar_height = 0;
    uint32_t video_format = 0;
    uint32_t video_full_range_flag = 0;
    uint32_t colour_primaries = 0;
    uint32_t transfer_characteristics = 0;
    uint32_t matrix_coeffs = 0;
    uint32_t chroma_sample_loc_type_top_field = 0;
    uint32_t chroma_sample_loc_type_bottom_field = 0;
    uint32_t neutral_chroma_indication_flag = 0;
    uint32_t field_seq_flag = 0;
    uint32_t frame_field_info_present_flag = 0;
    // The four offsets count chroma sample units, as those of the conformance window do.
    uint32_t def_disp_win_left_offset = 0;
    uint32_t def_disp_win_right_offset = 0;
    uint32_t def_disp_win_top_offset = 0;
    uint32_t def_disp_win_bottom_offset = 0;
    uint32_t vui_timing_info_present_flag = 0;
    uint32_t vui_num_units_in_tick = 0;
    uint32_t vui_time_scale = 0;
    uint32_t vui_poc_proportional_to_timing_flag = 0;
    uint32_t vui_num_ticks_poc_diff_one_minus1 = 0;
    // Coded inside the timing block, so it stays 0 when vui_timing_info_present_flag is 0.
    uint32_t vui_hrd_parameters_present_flag = 0;
    H265Hrd hrd;
    uint32_t bitstream_restriction_flag = 0;
    uint32_t min_spatial_segmentation_idc = 0;
    uint32_t max_bytes_per_pic_denom = 0;
    uint32_t max_bits_per_min_cu_denom = 0;
    uint32_t log2_max_mv_length_horizontal = 0;
    uint32_t log2_max_mv_length_vertical = 0;
};

// seq_parameter_set_rbsp(), clause 7.3.2.2, up to the VUI.
struct H265Sps {
    uint32_t sps_video_parameter_set_id = 0;
    uint32_t sps_max_sub_layers_minus1 = 0;
    uint32_t sps_temporal_id_nesting_flag = 0;
    H265ProfileTierLevel profile_tier_level;
    uint32_t sps_seq_parameter_set_id = 0;
    // 0 is monochrome, 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4.
    uint32_t chroma_format_idc = 0;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t pic_width_in_luma_samples = 0;
    uint32_t pic_height_in_luma_samples = 0;
    uint32_t conformance_window_flag = 0;
    // In chroma sample units: a 4:2:0 picture coded 1088 lines high with a bottom offset of 4
    // loses 2 * 4 = 8 lines and shows 1080.
    uint32_t conf_win_left_offset = 0;
    uint32_t conf_win_right_offset = 0;
    uint32_t conf_win_top_offset = 0;
    uint32_t conf_win_bottom_offset = 0;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    // Plus 4 it is the bit length of a picture order count LSB field, such as
    // lt_ref_pic_poc_lsb_sps.
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    uint32_t sps_sub_layer_ordering_info_present_flag = 0;
    H265SubLayerOrdering ordering;
    // Log2 sizes less their minimum: 0 here and 3 in the next field mean 8x8 minimum coding blocks
    // and 64x64 coding tree blocks.
    uint32_t log2_min_luma_coding_block_size_minus3 = 0;
    uint32_t log2_diff_max_min_luma_coding_block_size = 0;
    uint32_t log2_min_luma_transform_block_size_minus2 = 0;
    uint32_t log2_diff_max_min_luma_transform_block_size = 0;
    uint32_t max_transform_hierarchy_depth_inter = 0;
    uint32_t max_transform_hierarchy_depth_intra = 0;
    uint32_t scaling_list_enabled_flag = 0;
    uint32_t sps_scaling_list_data_present_flag = 0;
    H265ScalingListData scaling_list_data;
    uint32_t amp_enabled_flag = 0;
    uint32_t sample_adaptive_offset_enabled_flag = 0;
    uint32_t pcm_enabled_flag = 0;
    uint32_t pcm_sample_bit_depth_luma_minus1 = 0;
    uint32_t pcm_sample_bit_depth_chroma_minus1 = 0;
    uint32_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
    uint32_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
    uint32_t pcm_loop_filter_disabled_flag = 0;
    uint32_t num_short_term_ref_pic_sets = 0;
    uint32_t long_term_ref_pics_present_flag = 0;
    uint32_t num_long_term_ref_pics_sps = 0;
    std::vector<uint32_t> lt_ref_pic_poc_lsb_sps;
    std::vector<uint8_t> used_by_curr_pic_lt_sps_flag;
    uint32_t sps_temporal_mvp_enabled_flag = 0;
    uint32_t strong_intra_smoothing_enabled_flag = 0;
    uint32_t vui_parameters_present_flag = 0;
    H265Vui vui;
};

// pic_parameter_set_rbsp(), clause 7.3.2.3, up to num_extra_slice_header_bits.
struct H265Pps {
    uint8_t pps_pic_parameter_set_id = 0;
    uint8_t pps_seq_parameter_set_id = 0;
    // This flag and the two fields below decide which optional elements a slice header contains,
    // so a header can be read only with its PPS.
    uint32_t dependent_slice_segments_enabled_flag = 0;
    uint32_t output_flag_present_flag = 0;
    uint32_t num_extra_slice_header_bits = 0;
};

// slice_segment_header(), clause 7.3.6.1, up to slice_type.
struct H265SliceHeader {
    uint8_t first_slice_segment_in_pic_flag = 0;
    uint8_t no_output_of_prior_pics_flag = 0;
    uint8_t slice_pic_parameter_set_id = 0;
    uint8_t dependent_slice_segment_flag = 0;
    uint32_t slice_segment_address = 0;
    std::vector<uint8_t> slice_reserved_flag;
    // The default 0 is also the code of a B slice, so it cannot mark a header that has not been
    // read.
    uint32_t slice_type = 0;
};
