/*
 * Pins down how stream buffers size their storage and how video frames are built and recycled. A
 * MediaBuffer allocates on demand by the growth rule of its config and cuts requests down to the
 * config's maximum. A VideoFrame instead grows to the exact length and refuses a unit that would
 * exceed its limit. The pool hands released frames out again per type, so storage gained by one
 * frame serves a later one. Steps within a test build on the state left by the earlier ones, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rtsp/MediaBuffer.h"
#include "rtsp/VideoFrame.h"
#include "rtsp/VideoFramePool.h"

namespace {

TEST(MediaBuffer, GrowthTable)
{
    struct Step {
        uint32_t request;
        uint32_t capacity;  // afterwards
        uint32_t usable;
    };
    struct Case {
        // Held by reference, so the config must outlive the table.
        const MediaBufferConfig& config;
        std::vector<Step> steps;
    };
    // The maximum caps both numbers: 0x3F0000 x 1.05 would pass 0x400000, so the capacity stops
    // there while the request still fits whole; 0x500000 does not fit, so usable drops to
    // 0x400000. Fractions are cut off: 0x401 is 1025, x 1.05 gives 1076.25, stored as 1076
    // (0x434).
    const Case cases[] = {
        // The initial size first; then x 1.05 in single precision (300000 gives 315000).
        {kVideoBufferConfig,
         {{1000, 0x40000, 1000},
          {0x40000, 0x40000, 0x40000},
          {0x50000, 0x54000, 0x50000},
          {300000, 0x54000, 300000},
          {0x60000, 0x64CCC, 0x60000},
          {0x500000, 0x400000, 0x400000},
          {0x400000, 0x400000, 0x400000}}},
        {kVideoBufferConfig, {{300000, 315000, 300000}, {0x3F0000, 0x400000, 0x3F0000}}},
        {kAudioBufferConfig,
         {{0, 0, 0}, {0x400, 0x400, 0x400}, {0x401, 0x434, 0x401}, {0x20000, 0x10000, 0x10000}}},
        {kMetadataBufferConfig, {{10, 0x2000, 10}, {0xFFFF, 0x10000, 0xFFFF}}},
        // By a step of 0x100.
        {kUserdataBufferConfig, {{0x80, 0x100, 0x80}, {0x180, 0x280, 0x180}, {0xFFFFFFFF, 0x10000, 0x10000}}},
    };
    for (const Case& c : cases) {
        // One buffer lives through all steps of a case, so a smaller request after a larger one
        // shows that capacity never shrinks: 300000 after 0x50000 stays at 0x54000.
        MediaBuffer buffer(c.config);
        EXPECT_EQ(buffer.Data(), nullptr);
        EXPECT_EQ(buffer.Capacity(), 0u);
        for (const Step& step : c.steps) {
            // A value no step expects, so a Reserve that leaves usable unset is noticed.
            uint32_t usable = 12345;
            uint8_t* data = buffer.Reserve(step.request, usable);
            EXPECT_EQ(buffer.Capacity(), step.capacity) << c.config.name << " " << step.request;
            EXPECT_EQ(usable, step.usable) << c.config.name << " " << step.request;
            EXPECT_EQ(data, buffer.Data());
            // Reserving 0 on a new buffer allocates nothing, so there is no storage to fill.
            if (step.capacity) {
                ASSERT_NE(data, nullptr);
                std::memset(data, 0xA5, usable);  // every usable byte is writable (ASan checks)
            }
        }
    }
}

TEST(MediaBuffer, ResizeAndRelease)
{
    MediaBuffer buffer(kAudioBufferConfig);
    EXPECT_EQ(buffer.Resize(0), nullptr);  // nothing asked, nothing allocated
    uint8_t* data = buffer.Resize(0x400);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(buffer.Resize(0x100), data);  // fits: same storage
    buffer.Release();
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Capacity(), 0u);
    // Release leaves the buffer reusable. The request lies above the initial 0x400, so the growth
    // factor applies even to this first allocation.
    EXPECT_NE(buffer.Resize(0x2000), nullptr);
    EXPECT_EQ(buffer.Capacity(), 0x2199u);  // 0x2000 x 1.05
    EXPECT_EQ(buffer.Name(), "   Audio Buffer");
}

TEST(VideoFrame, AppendWritesStartCodesAndRefusesOversizedFrames)
{
    QM::VideoFrame frame(1);
    EXPECT_EQ(frame.Data(), nullptr);
    std::vector<uint8_t> nal(100, 0x65);
    ASSERT_TRUE(frame.Append(nal.data(), 100, 1234));
    EXPECT_EQ(frame.Length(), 104u);
    // Capacity is exact, with no spare room: 4 start code bytes plus 100 unit bytes. The second
    // unit makes it 104 + 4 + 10 = 118.
    EXPECT_EQ(frame.Capacity(), 104u);
    EXPECT_EQ(frame.GetTimestamp(), 1234u);
    const uint8_t head[] = {0, 0, 0, 1, 0x65};
    EXPECT_EQ(std::memcmp(frame.Data(), head, sizeof(head)), 0);
    ASSERT_TRUE(frame.Append(nal.data(), 10, 1300));
    EXPECT_EQ(frame.Length(), 118u);
    EXPECT_EQ(std::memcmp(frame.Data() + 104, head, sizeof(head)), 0);

    // Up to exactly 4 MiB is taken; beyond is refused and the frame is left as it was.
    QM::VideoFrame big(1);
    std::vector<uint8_t> large(0x3FFFEC, 0x41);
    ASSERT_TRUE(big.Append(large.data(), uint32_t(large.size()), 1));
    EXPECT_EQ(big.Length(), 0x3FFFF0u);
    // The start code counts towards the limit: 0x3FFFF0 + 4 + 16 is 0x400004 and is refused, while
    // 12 bytes end at exactly 0x400000.
    EXPECT_FALSE(big.Append(nal.data(), 16, 2));
    EXPECT_EQ(big.Length(), 0x3FFFF0u);
    EXPECT_TRUE(big.Append(nal.data(), 12, 3));
    EXPECT_EQ(big.Length(), 0x400000u);
    EXPECT_FALSE(big.Append(nal.data(), 0xFFFFFFFF, 4));  // no wrap of the length sum

    // Clear keeps the storage; a null unit empties the frame.
    frame.Clear();
    EXPECT_EQ(frame.Length(), 0u);
    EXPECT_EQ(frame.Capacity(), 118u);
    EXPECT_NE(frame.Data(), nullptr);
    EXPECT_FALSE(frame.Append(nullptr, 0, 5));
    EXPECT_EQ(frame.Data(), nullptr);
    EXPECT_EQ(frame.Capacity(), 0u);
    EXPECT_TRUE(frame.Append(nal.data(), 1, 6));
    EXPECT_EQ(frame.Length(), 5u);

    frame.SetAuxTimestamp(0x1122334455667788ull);
    EXPECT_EQ(frame.GetAuxTimestamp(), 0x1122334455667788ull);
}

TEST(VideoFramePool, ReusesReleasedFramesPerTypeInOrder)
{
    VideoFramePool pool;
    QM::SharedFrame first = pool.Acquire(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetFrameType(), 1);
    EXPECT_EQ(first->Length(), 0u);
    EXPECT_EQ(first->GetAuxTimestamp(), 0u);
    QM::SharedFrame second = pool.Acquire(1);
    EXPECT_NE(first, second);
    const uint8_t nal[] = {0x65, 0x88};
    first->Append(nal, sizeof(nal), 10);
    second->Append(nal, sizeof(nal), 20);
    pool.Release(first);
    pool.Release(second);

    // A P frame is new; the I frames come back oldest first, cleared, storage kept.
    QM::SharedFrame p = pool.Acquire(2);
    EXPECT_NE(p, first);
    EXPECT_NE(p, second);
    QM::SharedFrame again = pool.Acquire(1);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->Length(), 0u);
    EXPECT_NE(again->Data(), nullptr);
    // The result is not released, so the type 1 queue is empty for the next call.
    EXPECT_EQ(pool.Acquire(1), second);
    EXPECT_NE(pool.Acquire(1), second);  // queue empty again: a new frame

    // Release goes by the frame's own type.
    pool.Release(p);
    EXPECT_EQ(pool.Acquire(2), p);
}

TEST(VideoFramePool, UsesItsFactory)
{
    int made = 0;
    VideoFramePool pool([&](uint8_t type) {
        ++made;
        return QM::MakeVideoFrame(type);
    });
    QM::SharedFrame frame = pool.Acquire(3);
    pool.Release(frame);
    // Served from the frame just released, so the factory is not called a second time.
    pool.Acquire(3);
    EXPECT_EQ(made, 1);
}

}  // namespace
