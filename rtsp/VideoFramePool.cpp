/*
 * Recycles frames through one first-in, first-out queue per frame type, calling the factory only
 * when that queue is empty.
 */
#include "rtsp/VideoFramePool.h"

QM::SharedFrame VideoFramePool::Acquire(uint8_t frameType)
{
    std::deque<QM::SharedFrame>& queue = queues_[frameType];
    QM::SharedFrame frame;
    if (queue.empty()) {
        frame = factory_(frameType);
    } else {
        frame = std::move(queue.front());
        queue.pop_front();
    }
    // Cleared on the way out, so released frames keep their bytes while queued.
    if (frame) frame->Clear();
    return frame;
}

void VideoFramePool::Release(const QM::SharedFrame& frame)
{
    if (frame) queues_[frame->GetFrameType()].push_back(frame);
}
