// The H.264 sequence parameter set reader and the frame walk of the H.264 handler: the picture
// format (size, frame rate) of the stream and the slice type of its pictures. Syntax element
// names are those of ITU-T H.264.
#pragma once

#include <cstdint>

class H264BitReader;

// seq_parameter_set_data(), clause 7.3.2.1.1, up to vui_parameters_present_flag.
struct H264SpsRecord {
    uint32_t profile_idc = 0;
    uint32_t constraint_set0_flag = 0;
    uint32_t constraint_set1_flag = 0;
    uint32_t constraint_set2_flag = 0;
    uint32_t constraint_set3_flag = 0;
    uint32_t reserved_zero_4bits = 0;
    uint32_t level_idc = 0;
    uint32_t seq_parameter_set_id = 0;
    uint32_t chroma_format_idc = 0;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    uint32_t qpprime_y_zero_transform_bypass_flag = 0;
    uint32_t seq_scaling_matrix_present_flag = 0;
    uint32_t seq_scaling_list_present_flag[12] = {};
    uint32_t ScalingList4x4[6][16] = {};
    uint32_t ScalingList8x8[6][64] = {};
    uint8_t UseDefaultScalingMatrixFlag[12] = {};
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    uint32_t delta_pic_order_always_zero_flag = 0;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    int32_t offset_for_ref_frame[16] = {};  // the first 16 of the cycle
    uint32_t max_num_ref_frames = 0;
    uint32_t gaps_in_frame_num_value_allowed_flag = 0;
    uint32_t pic_width_in_mbs_minus1 = 0;
    uint32_t pic_height_in_map_units_minus1 = 0;
    uint32_t frame_mbs_only_flag = 0;
    uint32_t mb_adaptive_frame_field_flag = 0;
    uint32_t direct_8x8_inference_flag = 0;
    uint32_t frame_cropping_flag = 0;
    uint32_t frame_crop_left_offset = 0;
    uint32_t frame_crop_right_offset = 0;
    uint32_t frame_crop_top_offset = 0;
    uint32_t frame_crop_bottom_offset = 0;
    uint32_t vui_parameters_present_flag = 0;
};

class H264BitstreamParser {
public:
    // The first byte after the next 4-byte start code 00 00 00 01, or null; size becomes the
    // number of bytes after the start code (0 with null). A 3-byte start code is not one.
    static const uint8_t* NextNalUnit(const uint8_t* data, uint32_t& size);

    // Walks the NAL units of an access unit in byte-stream form: reads every SPS and stops at
    // the first coded slice, giving its slice_type mod 5. True when that slice is an IDR slice
    // and an SPS has been read.
    bool ParseFrame(const uint8_t* buffer, uint32_t size, uint32_t& sliceType);

    // Reads one SPS NAL unit (header included). A unit that is truncated, breaks a limit of the
    // standard or is no SPS changes nothing and gives false.
    bool ParseSps(const uint8_t* nal, uint32_t size);

    // The cropped picture size of the last SPS read.
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;

    bool SpsSeen() const { return spsSeen_; }
    uint32_t FrameRate() const { return frameRate_; }
    bool FixedFrameRate() const { return fixedFrameRate_; }
    const H264SpsRecord& Sps() const { return sps_; }

private:
    struct Timing {
        bool present = false;
        uint32_t frameRate = 0;
        bool fixedFrameRate = false;
    };
    static bool ReadSps(H264BitReader& reader, H264SpsRecord& sps, Timing& timing);
    static bool ReadVui(H264BitReader& reader, Timing& timing);

    bool spsSeen_ = false;
    H264SpsRecord sps_;
    uint32_t frameRate_ = 30;
    bool fixedFrameRate_ = false;
};
