// The part the H.264 and H.265 handlers share: pieces are taken where they lie, slices are
// gathered into access units (AccessUnitAssembly), and every I picture opens with the codec's
// parameter sets. A codec reads its NAL units and calls ProcessSlice for each slice.
#pragma once

#include <cstdint>

#include "rtsp/AccessUnitAssembly.h"
#include "rtsp/MediaSessionPacketHandler.h"

class AccessUnitPacketHandler : public VideoMediaSessionPacketHandler {
public:
    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;
    void DropDamagedPicture() override;
    bool TakesLentPieces() const override { return true; }
    uint32_t ProcessPiece(const uint8_t* piece, uint32_t size, uint64_t ms) override;
    uint32_t InitialBufferSize(uint32_t width, uint32_t height) override;

protected:
    // bufferFactor: bytes per pixel of the initial buffer size.
    AccessUnitPacketHandler(QMRTSP::IMediaBuffer* videoBuffer, uint32_t mediaType, double bufferFactor);

    // One piece (not null); what ProcessPiece returns. Only allocation may throw.
    virtual uint32_t ProcessUnit(const uint8_t* piece, uint32_t size, uint64_t ms) = 0;
    // The I picture just opened: its parameter sets go in front of the opening slice.
    virtual void PrefixKeyPicture(QM::IMediaFrame& frame) = 0;

    // A slice of the frame type (kFrameTypeNone: dropped). One that opens a picture completes the
    // one before it, whose length is returned; a further slice is appended to the current one.
    uint32_t ProcessSlice(const uint8_t* piece, uint32_t size, uint8_t frameType, bool opensPicture, uint64_t ms);

private:
    AccessUnitAssembly assembly_;
    double bufferFactor_;
};
