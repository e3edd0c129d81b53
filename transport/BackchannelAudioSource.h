// The source of back-channel audio towards the camera: buffers pushed from outside are queued
// with their capture time and handed to the sink one per frame request.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "platform/rtsp/FramedSource.h"
#include "platform/rtsp/TaskScheduler.h"

namespace transport {

class BackchannelAudioSource : public FramedSource {
public:
    // packedFormat: sample size in the low 16 bits, sample rate in the high 16 bits. Mode 2 stamps
    // each frame with its capture time, any other mode with the time it is delivered.
    static BackchannelAudioSource* createNew(UsageEnvironment& env, unsigned mode, unsigned packedFormat);

    // Queues a copy of one audio buffer; a second waiting buffer triggers delivery.
    void PushFrame(const void* data, unsigned length);

    EventTriggerId TriggerId() const { return m_triggerId; }
    size_t QueuedFrames() const { return m_queue.size(); }
    uint16_t SampleSize() const { return m_sampleSize; }
    uint16_t SampleRate() const { return m_sampleRate; }

protected:
    BackchannelAudioSource(UsageEnvironment& env, unsigned mode, unsigned packedFormat);
    ~BackchannelAudioSource() override;
    void doGetNextFrame() override;

private:
    struct FrameRecord {
        std::unique_ptr<unsigned char[]> bytes;
        uint32_t length = 0;
        timeval captured{};
    };

    static void DeliverEvent(void* self);
    void Deliver();

    EventTriggerId m_triggerId = 0;
    uint32_t m_mode;
    uint16_t m_sampleSize;
    uint16_t m_sampleRate;
    std::deque<FrameRecord> m_queue;
};

}  // namespace transport
