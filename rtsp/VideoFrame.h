// One assembled video access unit: NAL units, each behind a 4-byte start code.
#pragma once

#include <cstdint>
#include <memory>

#include "rtsp/MallocBuffer.h"

namespace QM {

class IMediaFrame {
public:
    virtual const uint8_t* Data() const = 0;
    // Appends one NAL unit behind a start code and sets the frame's timestamp; false when the
    // unit is refused (the frame would exceed its limit) or the frame's storage was lost.
    virtual bool Append(const uint8_t* nal, uint32_t length, uint64_t timestamp) = 0;
    virtual uint32_t Length() const = 0;
    virtual uint8_t GetFrameType() const = 0;
    virtual uint64_t GetTimestamp() const = 0;
    virtual void SetTimestamp(const uint64_t& milliseconds) = 0;
    virtual void SetAuxTimestamp(const uint64_t& value) = 0;
    virtual uint64_t GetAuxTimestamp() const = 0;
    // Appends bytes that continue the last NAL unit; false when the frame cannot (nothing changes).
    virtual bool Extend(const uint8_t* /*bytes*/, uint32_t /*length*/) { return false; }
    // Cuts the frame back to its first length bytes.
    virtual void Truncate(uint32_t /*length*/) {}
    // Empties the frame and keeps its storage.
    virtual void Clear() = 0;
    // Empties the frame and trades its storage for the given one; false when the frame cannot.
    virtual bool ExchangeStorage(MallocBytes& /*storage*/, uint32_t& /*capacity*/) { return false; }
    virtual ~IMediaFrame() = default;
};

class VideoFrame : public IMediaFrame {
public:
    static constexpr uint32_t kMaxSize = 0x400000;

    explicit VideoFrame(uint8_t frameType) : frameType_(frameType) {}

    const uint8_t* Data() const override { return data_.get(); }
    bool Append(const uint8_t* nal, uint32_t length, uint64_t timestamp) override;
    uint32_t Length() const override { return length_; }
    uint8_t GetFrameType() const override { return frameType_; }
    uint64_t GetTimestamp() const override { return timestamp_; }
    void SetTimestamp(const uint64_t& milliseconds) override { timestamp_ = milliseconds; }
    void SetAuxTimestamp(const uint64_t& value) override { auxTime_ = value; }
    uint64_t GetAuxTimestamp() const override { return auxTime_; }
    bool Extend(const uint8_t* bytes, uint32_t length) override;
    void Truncate(uint32_t length) override { length_ = length < length_ ? length : length_; }
    void Clear() override { length_ = 0; }
    bool ExchangeStorage(MallocBytes& storage, uint32_t& capacity) override;

    uint32_t Capacity() const { return capacity_; }

private:
    void Free();

    uint64_t auxTime_ = 0;
    uint64_t timestamp_ = 0;
    uint8_t frameType_;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    MallocBytes data_;
};

using SharedFrame = std::shared_ptr<IMediaFrame>;

// A new, empty frame of the given FrameTypeCode.
SharedFrame MakeVideoFrame(uint8_t frameType);

}  // namespace QM
