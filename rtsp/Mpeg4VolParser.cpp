/*
 * Walks the header fields in bitstream order, keeping the few that give picture size and rate and
 * reading the others only to move past them. Each field's position depends on the ones before it,
 * so no ReadBits call can be dropped or reordered. Parse resets the reading state but not the
 * public results, so an early return leaves those fields as they were, 0 in a fresh parser.
 */
#include "rtsp/Mpeg4VolParser.h"

namespace {

// ISO/IEC 14496-2 Table 6-10 (video_object_type_indication) and 6.3.3 (video_object_layer_shape).
constexpr uint32_t kFineGranularityScalable = 18;
constexpr uint32_t kExtendedParAspectRatio = 15;
constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kShapeGrayscale = 3;
constexpr uint32_t kVbvParameterBits = 79;
constexpr uint32_t kStartCodeSize = 4;

}  // namespace

uint32_t Mpeg4VolParser::ReadBits(uint32_t n)
{
    uint64_t value = 0;
    while (n > 0) {
        if (bitsLeft_ == 0) {
            current_ = position_ < size_ ? data_[position_++] : 0;
            bitsLeft_ = 8;
        }
        uint32_t take = n < bitsLeft_ ? n : bitsLeft_;
        bitsLeft_ -= take;
        // Bits come highest first, and one field may span bytes: 13 bits with 3 left in the
        // current byte are taken as 3, 8 and 2.
        value = (value << take) | ((current_ >> bitsLeft_) & ((1u << take) - 1));
        n -= take;
    }
    return static_cast<uint32_t>(value);
}

void Mpeg4VolParser::Parse(const uint8_t* data, uint32_t length)
{
    data_ = data;
    size_ = data ? length : 0;
    position_ = kStartCodeSize;
    current_ = 0;
    bitsLeft_ = 0;

    ReadBits(1);  // random_accessible_vol
    if (ReadBits(8) == kFineGranularityScalable) return;
    uint32_t verid = 0;
    bool layerIdentifier = ReadBits(1) != 0;
    if (layerIdentifier) {
        verid = ReadBits(4);
        ReadBits(3);  // video_object_layer_priority
    }
    if (ReadBits(4) == kExtendedParAspectRatio) ReadBits(16);  // par_width, par_height
    if (ReadBits(1)) {                                         // vol_control_parameters
        ReadBits(2);                                           // chroma_format
        ReadBits(1);                                           // low_delay
        if (ReadBits(1)) {
            // The 79 bits are skipped in steps of 32, 32 and 15.
            for (uint32_t left = kVbvParameterBits; left > 0;) {
                uint32_t n = left < 32 ? left : 32;
                ReadBits(n);
                left -= n;
            }
        }
    }
    uint32_t shape = ReadBits(2);
    if (shape == kShapeGrayscale && !(layerIdentifier && verid == 1)) return;
    ReadBits(1);  // marker_bit
    vop_time_increment_resolution = ReadBits(16);
    ReadBits(1);        // marker_bit
    if (ReadBits(1)) {  // fixed_vop_rate
        // As many bits as vop_time_increment_resolution - 1 needs, at least one.
        uint32_t largest = vop_time_increment_resolution - 1;
        // A resolution of 30 gives 29, which needs 5 bits; a resolution of 1 gives 0 and the
        // minimum of one bit. A resolution of 0 wraps to the largest value, and the limit of 32
        // ends the loop before an invalid shift.
        uint32_t bits = 0;
        while (bits < 32 && (largest >> bits) != 0) ++bits;
        vop_time_increment_bits = bits ? bits : 1;
        fixed_vop_time_increment = ReadBits(vop_time_increment_bits);
    }
    // Width and height are read only for the rectangular shape; for others they keep their earlier
    // values.
    if (shape != kShapeRectangular) return;
    ReadBits(1);
    video_object_layer_width = ReadBits(13);
    ReadBits(1);
    video_object_layer_height = ReadBits(13);
    ReadBits(1);
}
