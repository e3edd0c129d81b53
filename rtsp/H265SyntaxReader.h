// Readers of the H.265 parameter-set syntax (ITU-T H.265 clauses 7.3.2 to 7.3.4, 7.3.7 and
// Annex E) into the records of H265ParameterSets.h, with every count, id and size held to the
// limits of the standard. Each returns false for a structure that breaks a limit or runs past
// the end of the data.
#pragma once

#include "rtsp/H265ParameterSets.h"
#include "rtsp/NalBitReader.h"

namespace h265 {

// Limits of ITU-T H.265 (clause 7.4 and Annex A).
constexpr uint32_t kMaxVpsId = 15;
constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxPpsId = 63;
constexpr uint32_t kMaxSubLayersMinus1 = 6;
constexpr uint32_t kMaxLayerId = 62;
constexpr uint32_t kMaxLayerSetsMinus1 = 1023;
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxLongTermRefPicsSps = 32;
constexpr uint32_t kMaxDpbSizeMinus1 = 15;
constexpr uint32_t kMaxDeltaPocs = 16;
constexpr uint32_t kMaxCpbCntMinus1 = 31;
constexpr uint32_t kMaxSliceType = 2;
// Sqrt(8 x MaxLumaPs) of the largest level in Table A.8 (MaxLumaPs 35651584).
constexpr uint32_t kMaxPicDimension = 16888;

// Skips the 2-byte NAL unit header: forbidden_zero_bit, nal_unit_type, nuh_layer_id,
// nuh_temporal_id_plus1.
void SkipNalUnitHeader(H265BitReader& reader);

bool ReadProfileTierLevel(H265BitReader& reader, bool profilePresentFlag, uint32_t maxNumSubLayersMinus1,
                          H265ProfileTierLevel& ptl);
bool ReadVps(H265BitReader& reader, H265Vps& vps);
bool ReadSps(H265BitReader& reader, H265Sps& sps);
bool ReadPps(H265BitReader& reader, H265Pps& pps);

}  // namespace h265
