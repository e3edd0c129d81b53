/*
 * Holds audio buffers in a queue until the sink asks for them. PushFrame copies a buffer in with
 * its arrival time; Deliver takes the oldest one out, either straight from doGetNextFrame or later
 * through the scheduler's event trigger. Deliver fills in the FramedSource result fields and ends
 * with afterGetting, which hands control back to the sink.
 */
#include "transport/BackchannelAudioSource.h"

#include <cstring>
#include <new>

namespace transport {

BackchannelAudioSource* BackchannelAudioSource::createNew(UsageEnvironment& env, unsigned mode,
                                                          unsigned packedFormat)
{
    return new BackchannelAudioSource(env, mode, packedFormat);
}

// A packedFormat of 0x1F400010 splits into sample rate 8000 (0x1F40) and sample size 16 (0x0010).
BackchannelAudioSource::BackchannelAudioSource(UsageEnvironment& env, unsigned mode, unsigned packedFormat)
    : FramedSource(env),
      m_mode(mode),
      m_sampleSize(static_cast<uint16_t>(packedFormat & 0xFFFF)),
      m_sampleRate(static_cast<uint16_t>(packedFormat >> 16))
{
    m_triggerId = envir().taskScheduler().createEventTrigger(&DeliverEvent);
}

BackchannelAudioSource::~BackchannelAudioSource()
{
    if (m_triggerId != 0) {
        envir().taskScheduler().deleteEventTrigger(m_triggerId);
        m_triggerId = 0;
    }
}

void BackchannelAudioSource::PushFrame(const void* data, unsigned length)
{
    FrameRecord record;
    if (data && length) {
        try {
            record.bytes = std::make_unique<unsigned char[]>(length);
            std::memcpy(record.bytes.get(), data, length);
            record.length = length;
        } catch (const std::bad_alloc&) {
            // queued empty: delivered as a frame of no bytes
        }
    }
    gettimeofday(&record.captured, nullptr);
    m_queue.push_back(std::move(record));
    if (m_queue.size() > 1 && m_triggerId != 0) envir().taskScheduler().triggerEvent(m_triggerId, this);
}

void BackchannelAudioSource::doGetNextFrame()
{
    if (!m_queue.empty()) Deliver();
}

void BackchannelAudioSource::DeliverEvent(void* self)
{
    static_cast<BackchannelAudioSource*>(self)->Deliver();
}

void BackchannelAudioSource::Deliver()
{
    // The trigger can fire while the sink has no request open or after the queue was drained.
    if (!isCurrentlyAwaitingData() || m_queue.empty()) return;
    FrameRecord record = std::move(m_queue.front());
    m_queue.pop_front();
    fFrameSize = record.length;
    fNumTruncatedBytes = 0;
    if (fFrameSize > fMaxSize) {
        fNumTruncatedBytes = fFrameSize - fMaxSize;
        fFrameSize = fMaxSize;
    }
    // The duration below counts the full length, even of a truncated frame: 160 bytes at rate 8000
    // last 20000 microseconds. A rate of 0 gives 0 instead of a division by zero.
    if (m_mode == 2)
        fPresentationTime = record.captured;
    else
        gettimeofday(&fPresentationTime, nullptr);
    // One byte counts as one sample.
    fDurationInMicroseconds =
        m_sampleRate ? static_cast<unsigned>(static_cast<float>(record.length) / m_sampleRate * 1000000.0f) : 0;
    if (fFrameSize) std::memcpy(fTo, record.bytes.get(), fFrameSize);
    FramedSource::afterGetting(this);
}

}  // namespace transport
