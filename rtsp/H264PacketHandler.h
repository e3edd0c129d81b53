// H.264 frame handler: each piece is one NAL unit without a start code (RFC 6184 single-unit,
// aggregation and fragmentation packets already undone), or a whole access unit in byte-stream
// form. Pictures are assembled into access units with SPS and PPS in front of every I picture.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/AccessUnitPacketHandler.h"
#include "rtsp/H264BitstreamParser.h"

class H264PacketHandler : public AccessUnitPacketHandler {
public:
    explicit H264PacketHandler(QMRTSP::IMediaBuffer* videoBuffer);

    // The SDP's "sprop-parameter-sets" value: comma-separated base64 NAL units.
    void SetParameterSets(const char* text, uint32_t length);

    // In-band and SDP parameter-set units (nal_unit_type 7 and 8); others are ignored.
    void TakeParameterSet(const uint8_t* unit, uint32_t length);

private:
    using Bytes = std::vector<uint8_t>;

    uint32_t ProcessUnit(const uint8_t* piece, uint32_t size, uint64_t ms) override;
    void WriteKeyPrefix(QM::IMediaFrame& frame) const override;
    void KeyPrefixWritten(const uint8_t* prefix, uint32_t length) override;
    bool PeekSlice(const uint8_t* unit, uint32_t size, uint8_t& frameType, bool& opensPicture) const override;
    uint32_t ProcessByteStream(const uint8_t* piece, uint32_t size, uint64_t ms);
    void AddPps(const uint8_t* unit, uint32_t length);
    void ResetPpsList();
    void UpdatePictureFormat(const uint8_t* frame, uint32_t length);

    Bytes sps_;
    std::vector<Bytes> ppsList_;
    std::vector<Bytes> sdpCopies_;
    H264BitstreamParser parser_;
};
