// Delivered video frames kept per frame type for reuse: pooled frames keep their storage, so a
// stream reaches a steady state without allocation.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "rtsp/VideoFrame.h"

class VideoFramePool {
public:
    using FrameFactory = std::function<QM::SharedFrame(uint8_t frameType)>;

    explicit VideoFramePool(FrameFactory factory = QM::MakeVideoFrame) : factory_(std::move(factory)) {}

    // The oldest spare frame of the type, or a new one; always cleared.
    QM::SharedFrame Acquire(uint8_t frameType);
    // Puts the frame at the back of the queue of its own frame type.
    void Release(const QM::SharedFrame& frame);

private:
    std::map<uint8_t, std::deque<QM::SharedFrame>> queues_;
    FrameFactory factory_;
};
