// Reader of an MPEG-4 Visual video_object_layer header (ISO/IEC 14496-2 6.2.3), as far as the
// picture size and the fixed VOP rate.
#pragma once

#include <cstdint>

class Mpeg4VolParser {
public:
    // The VOL from its start code 00 00 01 2x on; bytes past the end read as zero bits.
    void Parse(const uint8_t* data, uint32_t length);

    uint32_t video_object_layer_width = 0;
    uint32_t video_object_layer_height = 0;
    uint32_t vop_time_increment_resolution = 0;
    uint32_t fixed_vop_time_increment = 0;
    uint32_t vop_time_increment_bits = 0;

private:
    uint32_t ReadBits(uint32_t n);

    uint32_t current_ = 0;
    uint32_t bitsLeft_ = 0;
    uint32_t position_ = 0;
    uint32_t size_ = 0;
    const uint8_t* data_ = nullptr;
};
