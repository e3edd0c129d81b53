// The growable receive buffer of one medium: the library's sources read pieces straight into
// its storage and the frame handlers assemble frames in it.
#pragma once

#include <cstdint>
#include <string>

#include "rtsp/MallocBuffer.h"

namespace QMRTSP {

class IMediaBuffer {
public:
    // Makes room for a piece of the given size; usable receives how many bytes of it fit.
    virtual uint8_t* Reserve(uint32_t size, uint32_t& usable) = 0;
    // Reserve without the usable size; null when the buffer has no storage.
    virtual uint8_t* Resize(uint32_t size) = 0;
    virtual uint8_t* Data() = 0;
    // Allocated bytes: the size offered to the next read.
    virtual uint32_t Capacity() const = 0;
    virtual void Release() = 0;
    // Trades the buffer's storage for the given one (of capacity bytes, which it then holds); false
    // when the buffer cannot take it, and nothing changes.
    virtual bool ExchangeStorage(MallocBytes& /*storage*/, uint32_t& /*capacity*/) { return false; }
    virtual ~IMediaBuffer() = default;
};

}  // namespace QMRTSP

// Sizes and growth of a buffer (a factor above 0, else the increment), and the session
// driver's four buffers.
struct MediaBufferConfig {
    const char* name;
    uint32_t initial;
    uint32_t maximum;
    float growthFactor;
    uint32_t growthIncrement;
};
constexpr MediaBufferConfig kVideoBufferConfig{"   Video Buffer", 0x40000, 0x400000, 1.05f, 0};
constexpr MediaBufferConfig kAudioBufferConfig{"   Audio Buffer", 0x400, 0x10000, 1.05f, 0};
constexpr MediaBufferConfig kMetadataBufferConfig{"Metadata Buffer", 0x2000, 0x10000, 1.05f, 0};
constexpr MediaBufferConfig kUserdataBufferConfig{"Userdata Buffer", 0x100, 0x10000, 0.0f, 0x100};

class MediaBuffer : public QMRTSP::IMediaBuffer {
public:
    // Grows by a factor (new size = requested size x factor).
    MediaBuffer(std::string name, uint32_t initial, uint32_t maximum, float growthFactor);
    // Grows by a fixed step (new size = requested size + increment).
    MediaBuffer(std::string name, uint32_t initial, uint32_t maximum, uint32_t growthIncrement);
    explicit MediaBuffer(const MediaBufferConfig& config);

    uint8_t* Reserve(uint32_t size, uint32_t& usable) override;
    uint8_t* Resize(uint32_t size) override;
    uint8_t* Data() override { return storage_.get(); }
    uint32_t Capacity() const override { return capacity_; }
    void Release() override;
    // Refuses storage above the buffer's maximum.
    bool ExchangeStorage(MallocBytes& storage, uint32_t& capacity) override;

    const std::string& Name() const { return name_; }
    uint32_t InitialSize() const { return initial_; }
    uint32_t MaximumSize() const { return maximum_; }

private:
    uint32_t GrownCapacity(uint32_t size) const;

    std::string name_;
    uint32_t initial_;
    uint32_t maximum_;
    float growthFactor_;
    uint32_t growthIncrement_;
    MallocBytes storage_;
    uint32_t capacity_ = 0;
};
