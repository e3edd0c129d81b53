// A reader that assembles units in storage of its own: the RTP source writes the bytes of a
// fragmented unit there as its packets arrive, instead of gathering the unit first and the reader
// copying it on, and then lends the unit where it lies. For formats whose units need no finishing
// (H.264, H.265).
#pragma once

#include <cstddef>
#include <cstdint>

namespace transport {

class UnitTarget {
public:
    virtual ~UnitTarget() = default;
    // A unit begins with head (a rebuilt NAL header) and data; true when the target takes these
    // bytes and the unit's further ones, false to leave the unit to the source.
    virtual bool OpenUnit(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) = 0;
    // Further bytes of the open unit; false when the target cannot keep them (nothing changes).
    virtual bool AppendUnit(const uint8_t* data, size_t size) = 0;
    // The open unit is complete: where its bytes lie, valid until the target is used again.
    virtual const uint8_t* CloseUnit(size_t& size) = 0;
    // The open or closed unit is given up; nothing of it stays in the target.
    virtual void AbandonUnit() = 0;
};

}  // namespace transport
