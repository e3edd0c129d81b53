/*
 * Builds an access unit in one realloc-grown block, where length_ marks the used bytes and
 * capacity_ the allocated ones. Append starts a NAL unit behind a start code, and Extend adds
 * bytes to what is already there. Both compute the new size in 64 bits and check it against
 * kMaxSize before touching storage, so a unit refused for size leaves the stored bytes as they
 * were.
 */
#include "rtsp/VideoFrame.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace QM {

namespace {
const uint8_t kStartCode[4] = {0, 0, 0, 1};
}

void VideoFrame::Free()
{
    data_.reset();
    capacity_ = 0;
    length_ = 0;
}

bool VideoFrame::Append(const uint8_t* nal, uint32_t length, uint64_t timestamp)
{
    timestamp_ = timestamp;
    uint64_t needed = uint64_t(length_) + sizeof(kStartCode) + length;
    if (needed > kMaxSize) return false;
    if (capacity_ < needed) {
        void* grown = std::realloc(data_.get(), needed);
        if (!grown) {
            Free();
            return false;
        }
        // After a successful realloc the old pointer is dead, so it must be released first; reset
        // alone would free it a second time.
        data_.release();
        data_.reset(static_cast<uint8_t*>(grown));
        capacity_ = static_cast<uint32_t>(needed);
    }
    if (!data_ || !nal) {
        Free();
        return false;
    }
    uint8_t* end = data_.get() + length_;
    std::memcpy(end, kStartCode, sizeof(kStartCode));
    if (length) std::memcpy(end + sizeof(kStartCode), nal, length);
    length_ = static_cast<uint32_t>(needed);
    return true;
}

// A unit arrives piece by piece here: the storage grows by half again, so it is seldom moved.
bool VideoFrame::Extend(const uint8_t* bytes, uint32_t length)
{
    const uint64_t needed = uint64_t(length_) + length;
    if (needed > kMaxSize || !bytes) return false;
    if (capacity_ < needed) {
        // From a capacity of 1000, a need of 1100 grows to 1500 and a need of 1800 to 1800.
        const uint64_t grown = std::min<uint64_t>(kMaxSize, std::max<uint64_t>(needed, uint64_t(capacity_) * 3 / 2));
        void* moved = std::realloc(data_.get(), grown);
        // A failed realloc leaves the old block valid and still owned, so the frame keeps its
        // contents here, whereas Append frees them.
        if (!moved) return false;
        data_.release();
        data_.reset(static_cast<uint8_t*>(moved));
        capacity_ = static_cast<uint32_t>(grown);
    }
    if (length) std::memcpy(data_.get() + length_, bytes, length);
    length_ = static_cast<uint32_t>(needed);
    return true;
}

bool VideoFrame::ExchangeStorage(MallocBytes& storage, uint32_t& capacity)
{
    data_.swap(storage);
    std::swap(capacity_, capacity);
    length_ = 0;
    return true;
}

SharedFrame MakeVideoFrame(uint8_t frameType) { return std::make_shared<VideoFrame>(frameType); }

}  // namespace QM
