// The back-channel audio source: queue, triggered delivery, truncation and frame times.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "transport/BackchannelAudioSource.h"

using transport::BackchannelAudioSource;

namespace {

// One delivery as OnFrame received it. The bytes are copied out because the next Ask clears and
// refills the shared buffer.
struct Frame {
    std::string bytes;
    unsigned truncated = 0;
    timeval pt{};
    unsigned duration = 0;
};

// Microseconds in 64 bits, so two times compare as single numbers: {1, 500} gives 1000500.
int64_t Us(const timeval& t)
{
    return int64_t(t.tv_sec) * 1000000 + t.tv_usec;
}

timeval Now()
{
    timeval t{};
    gettimeofday(&t, nullptr);
    return t;
}

class BackchannelSourceTest : public ::testing::Test {
protected:
    BackchannelSourceTest() : scheduler(FdSetTaskScheduler::createNew()), env(BasicUsageEnvironment::createNew(*scheduler))
    {
    }
    // The order matters: the source goes first because it lives in env, and the scheduler goes
    // last because env was created on it. A test that closes the source itself must clear the
    // pointer or make a new source, or it would be closed twice here.
    ~BackchannelSourceTest() override
    {
        if (source) Medium::close(source);
        env->reclaim();
        delete scheduler;
    }

    // The last argument packs the rate into the upper 16 bits and the size into the lower 16. A
    // size above 65535 would spill into the rate.
    void Make(unsigned mode, unsigned rate = 8000, unsigned size = 1000)
    {
        source = BackchannelAudioSource::createNew(*env, mode, (rate << 16) | size);
    }
    // The buffer must stay in place until the frame arrives. With a buffer already queued, OnFrame
    // runs before this call returns; otherwise the request stays open.
    void Ask(unsigned maxSize = 4096)
    {
        buffer.assign(maxSize, 0);
        source->getNextFrame(buffer.data(), maxSize, &OnFrame, this, nullptr, nullptr);
    }
    static void OnFrame(void* self, unsigned size, unsigned truncated, timeval pt, unsigned duration, timeval,
                        ext::FrameFlags)
    {
        auto* t = static_cast<BackchannelSourceTest*>(self);
        t->frames.push_back({std::string(reinterpret_cast<char*>(t->buffer.data()), size), truncated, pt, duration});
    }
    void Push(const std::string& bytes) { source->PushFrame(bytes.data(), unsigned(bytes.size())); }
    // One pass of the scheduler with empty descriptor sets. Triggered deliveries run in here, not
    // inside Push.
    void Perform()
    {
        DescriptorSet r, w, e;
        scheduler->perform(&r, &w, &e);
    }

    FdSetTaskScheduler* scheduler;
    UsageEnvironment* env;
    BackchannelAudioSource* source = nullptr;
    std::vector<unsigned char> buffer;
    std::vector<Frame> frames;
};

TEST_F(BackchannelSourceTest, OneBufferWaitsASecondTriggersDeliveryOnePerRequest)
{
    Make(1);
    EXPECT_EQ(source->SampleRate(), 8000);
    EXPECT_EQ(source->SampleSize(), 1000);
    EXPECT_NE(source->TriggerId(), 0u);
    Ask();
    Push("first");
    Perform();
    EXPECT_TRUE(frames.empty());  // a single buffer does not trigger
    Push("second");
    // Both buffers are still queued although a request is open, since the second push only raises
    // the trigger.
    EXPECT_EQ(source->QueuedFrames(), 2u);
    Perform();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, "first");
    EXPECT_EQ(source->QueuedFrames(), 1u);
    Ask();  // a waiting buffer goes out at the request
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].bytes, "second");

    // A trigger that finds the queue drained does nothing.
    Ask();
    scheduler->triggerEvent(source->TriggerId(), source);
    Perform();
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(BackchannelSourceTest, DurationCountsOneSamplePerByteAndLongFramesAreCut)
{
    // Each byte is one sample, so 160 bytes at 8000 per second last 160 * 1000000 / 8000 = 20000
    // microseconds. In the cut row 300 bytes meet a limit of 256: 44 are lost, yet the duration
    // stays 300 / 8000 s = 37500.
    struct Case {
        unsigned length, rate, maxSize;
        unsigned size, truncated, duration;
    } cases[] = {
        {1000, 8000, 4096, 1000, 0, 125000},
        {160, 8000, 4096, 160, 0, 20000},
        {320, 16000, 4096, 320, 0, 20000},
        {300, 8000, 256, 256, 44, 37500},  // the duration is the full buffer's
        {0, 8000, 4096, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        if (source) Medium::close(source);
        frames.clear();
        Make(1, c.rate);
        std::string bytes;
        for (unsigned i = 0; i < c.length; ++i) bytes += char('a' + i % 26);
        // Pushing before asking makes the request itself deliver, so no Perform is needed.
        Push(bytes);
        Ask(c.maxSize);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].bytes, bytes.substr(0, c.size));
        EXPECT_EQ(frames[0].truncated, c.truncated);
        EXPECT_EQ(frames[0].duration, c.duration);
    }
}

TEST_F(BackchannelSourceTest, ModeTwoStampsTheCaptureTimeOtherModesTheDeliveryTime)
{
    for (unsigned mode : {2u, 1u, 0u}) {
        SCOPED_TRACE(mode);
        if (source) Medium::close(source);
        frames.clear();
        Make(mode);
        const timeval beforePush = Now();
        Push("pcm");
        const timeval afterPush = Now();
        // Let the clock move on past the push before asking.
        while (Us(Now()) < Us(afterPush) + 2000) {
        }
        // The gap of at least 2000 microseconds keeps the two possible stamps apart: a delivery
        // time could not pass the upper bound checked for mode 2, nor a capture time the lower
        // bound for the others.
        const timeval beforeAsk = Now();
        Ask();
        ASSERT_EQ(frames.size(), 1u);
        if (mode == 2) {
            EXPECT_GE(Us(frames[0].pt), Us(beforePush));
            EXPECT_LE(Us(frames[0].pt), Us(afterPush));
        } else {
            EXPECT_GE(Us(frames[0].pt), Us(beforeAsk));
        }
    }
}

TEST_F(BackchannelSourceTest, ClosingWithQueuedBuffersReleasesThem)
{
    Make(2);
    // From the second push on a trigger is pending, and with no request open nothing leaves the
    // queue.
    for (int i = 0; i < 50; ++i) Push(std::string(1000, char(i)));
    EXPECT_EQ(source->QueuedFrames(), 50u);
    Medium::close(source);  // the sanitizer reports anything left behind
    source = nullptr;
    Perform();              // the pending trigger is gone with the source
}

}  // namespace
