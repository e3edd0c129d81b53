// H.265 frame handler: each piece is one NAL unit without a start code (RFC 7798 single-unit,
// aggregation and fragmentation packets already undone). Pictures are assembled into access
// units with VPS, SPS and PPS in front of every I picture.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/AccessUnitPacketHandler.h"
#include "rtsp/H265BitstreamParser.h"

namespace ipcam {

class H265PacketHandler : public AccessUnitPacketHandler {
public:
    explicit H265PacketHandler(QMRTSP::IMediaBuffer* videoBuffer);

    // One SDP attribute's value ("sprop-vps", "sprop-sps" or "sprop-pps"): comma-separated
    // base64 NAL units.
    void SetParameterSets(const char* text, uint32_t length);

    // VPS, SPS and PPS units (nal_unit_type 32, 33, 34); others are ignored, and so is a unit
    // that the parameter-set reader rejects.
    void TakeParameterSet(const uint8_t* unit, uint32_t length);

private:
    using Bytes = std::vector<uint8_t>;
    struct Pps {
        uint32_t id;
        Bytes bytes;
    };

    uint32_t ProcessUnit(const uint8_t* piece, uint32_t size, uint64_t ms) override;
    void WriteKeyPrefix(QM::IMediaFrame& frame) const override;
    bool PeekSlice(const uint8_t* unit, uint32_t size, uint8_t& frameType, bool& opensPicture) const override;
    // A slice segment's header into header as far as it decides the segment's place (a further
    // segment's flag alone); false for other units or a header that cannot be read.
    bool ReadSegment(const uint8_t* unit, uint32_t size, H265SliceHeader& header) const;
    void TakeVps(const uint8_t* unit, uint32_t length);
    void TakeSps(const uint8_t* unit, uint32_t length);
    void TakePps(const uint8_t* unit, uint32_t length);

    H265SliceHeader firstSegment_;
    std::vector<Bytes> spsStore_;  // indexed by sps_seq_parameter_set_id
    std::vector<Bytes> vpsStore_;  // indexed by vps_video_parameter_set_id
    std::vector<Pps> ppsList_;     // in order of arrival, the newest of each pps_pic_parameter_set_id
    H265BitstreamParser reader_;
    // Reads every new unit first: its id, and whether it can be read at all.
    H265BitstreamParser probe_;
};

}  // namespace ipcam
