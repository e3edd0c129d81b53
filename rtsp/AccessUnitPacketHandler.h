// The part the H.264 and H.265 handlers share: pieces are taken where they lie, slices are
// gathered into access units (AccessUnitAssembly), and every I picture opens with the codec's
// parameter sets. A codec reads its NAL units and calls ProcessSlice for each slice.
#pragma once

#include <cstdint>

#include "platform/rtsp/UnitTarget.h"
#include "rtsp/AccessUnitAssembly.h"
#include "rtsp/MediaSessionPacketHandler.h"

// As the RTP source's unit target, a fragmented slice is written into the access unit as its
// packets arrive and taken there when it is complete, so its bytes are copied once.
class AccessUnitPacketHandler : public VideoMediaSessionPacketHandler, public transport::UnitTarget {
public:
    uint32_t ProcessFrame(uint32_t size, uint64_t ms) override;
    void DropDamagedPicture() override;
    bool TakesLentPieces() const override { return true; }
    uint32_t ProcessPiece(const uint8_t* piece, uint32_t size, uint64_t ms) override;
    uint32_t InitialBufferSize(uint32_t width, uint32_t height) override;

    bool OpenUnit(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) override;
    bool AppendUnit(const uint8_t* data, size_t size) override;
    const uint8_t* CloseUnit(size_t& size) override;
    void AbandonUnit() override;

protected:
    // bufferFactor: bytes per pixel of the initial buffer size.
    AccessUnitPacketHandler(QMRTSP::IMediaBuffer* videoBuffer, uint32_t mediaType, double bufferFactor);

    // One piece (not null); what ProcessPiece returns. Only allocation may throw.
    virtual uint32_t ProcessUnit(const uint8_t* piece, uint32_t size, uint64_t ms) = 0;
    // An I picture opens: its parameter sets go into the frame in front of the opening slice,
    // without changing what the handler holds, then KeyPrefixWritten follows with them.
    virtual void WriteKeyPrefix(QM::IMediaFrame& frame) const = 0;
    virtual void KeyPrefixWritten(const uint8_t* /*prefix*/, uint32_t /*length*/) {}
    // What a unit would be to ProcessUnit, from its first bytes and without changing anything:
    // true for a slice of a frame type other than kFrameTypeNone whose place is read within them.
    virtual bool PeekSlice(const uint8_t* unit, uint32_t size, uint8_t& frameType, bool& opensPicture) const = 0;

    // A slice of the frame type (kFrameTypeNone: dropped). One that opens a picture completes the
    // one before it, whose length is returned; a further slice is appended to the current one.
    uint32_t ProcessSlice(const uint8_t* piece, uint32_t size, uint8_t frameType, bool opensPicture, uint64_t ms);

private:
    AccessUnitAssembly assembly_;
    double bufferFactor_;
};
