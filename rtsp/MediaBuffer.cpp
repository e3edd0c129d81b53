#include "rtsp/MediaBuffer.h"

#include <utility>

MediaBuffer::MediaBuffer(std::string name, uint32_t initial, uint32_t maximum, float growthFactor)
    : name_(std::move(name)),
      initial_(initial),
      maximum_(maximum),
      growthFactor_(growthFactor),
      growthIncrement_(0)
{
}

MediaBuffer::MediaBuffer(std::string name, uint32_t initial, uint32_t maximum, uint32_t growthIncrement)
    : name_(std::move(name)),
      initial_(initial),
      maximum_(maximum),
      growthFactor_(0.0f),
      growthIncrement_(growthIncrement)
{
}

MediaBuffer::MediaBuffer(const MediaBufferConfig& config)
    : name_(config.name),
      initial_(config.initial),
      maximum_(config.maximum),
      growthFactor_(config.growthFactor),
      growthIncrement_(config.growthFactor > 0.0f ? 0 : config.growthIncrement)
{
}

// The capacity for a request above the current one: the initial size when it suffices, else the
// grown size (single-precision, truncated) up to the maximum.
uint32_t MediaBuffer::GrownCapacity(uint32_t size) const
{
    if (initial_ >= size) return initial_;
    float grown = growthFactor_ > 0.0f ? static_cast<float>(size) * growthFactor_
                                       : static_cast<float>(size) + static_cast<float>(growthIncrement_);
    // Compared before the conversion, which is undefined for values beyond 32 bits.
    if (!(grown <= static_cast<float>(maximum_))) return maximum_;
    uint32_t capacity = static_cast<uint32_t>(grown);
    // Never less than what is handed out as usable.
    return capacity < size ? size : capacity;
}

uint8_t* MediaBuffer::Reserve(uint32_t size, uint32_t& usable)
{
    if (size <= capacity_) {
        usable = size;
        return storage_.get();
    }
    uint32_t capacity = GrownCapacity(size);
    // The old bytes are not kept; they stay only when the new storage cannot be had.
    MallocBytes storage(static_cast<uint8_t*>(std::malloc(capacity)));
    if (!storage) {
        usable = capacity_;
        return storage_.get();
    }
    storage_ = std::move(storage);
    capacity_ = capacity;
    usable = size < maximum_ ? size : maximum_;
    if (usable > capacity_) usable = capacity_;
    return storage_.get();
}

uint8_t* MediaBuffer::Resize(uint32_t size)
{
    uint32_t usable = 0;
    return Reserve(size, usable);
}

void MediaBuffer::Release()
{
    storage_.reset();
    capacity_ = 0;
}

bool MediaBuffer::ExchangeStorage(MallocBytes& storage, uint32_t& capacity)
{
    if (!storage || capacity > maximum_) return false;
    storage_.swap(storage);
    std::swap(capacity_, capacity);
    return true;
}
