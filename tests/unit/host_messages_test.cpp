/*
 * Checks the records the plug-in hands to the host callback for logs, video and audio frames and
 * buffer release, field by field. Each test creates a recorder, calls one or two sending functions
 * and reads the recorded messages. The last test covers the millisecond clock helpers and needs no
 * host.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "HostRecorder.h"
#include "plugin/MonotonicClock.h"

namespace {

TEST(HostMessages, LogLineIsCutTo511CharactersPlusNul)
{
    HostRecorder host;
    ipPlugin::Log(LogWarn, "%s", std::string(600, 'x').c_str());
    ipPlugin::Log(LogInfo, "short %d", 7);
    auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const auto& cut = messages[0].record;
    EXPECT_EQ(cut.size, sizeof(host::HostMessage));
    EXPECT_EQ(cut.version, 1u);
    EXPECT_EQ(cut.messageClass, host::kClassLog);
    EXPECT_EQ(cut.code, 0x01000002u);
    // Counts the closing NUL: 511 characters plus one.
    EXPECT_EQ(cut.length, 512u);
    EXPECT_EQ(cut.levelOrLength, 25u);
    EXPECT_EQ(cut.source, 0x490000u);
    EXPECT_EQ(cut.blockSize, 0u);
    EXPECT_EQ(messages[0].payload, std::string(511, 'x') + '\0');
    EXPECT_EQ(messages[1].payload, std::string("short 7") + '\0');
}

TEST(HostMessages, TextsHandedOverAsDataAreNeverFormats)
{
    HostRecorder host;
    // Used as a format, this text would read arguments that were never passed, and %n would even
    // write through one.
    ipPlugin::LogWarning("100% of %s and %n");
    ASSERT_EQ(host.LogLines(LogError), (std::vector<std::string>{"100% of %s and %n"}));
}

TEST(HostMessages, VideoFrameFields)
{
    HostRecorder host;
    uint8_t codecData[200];
    for (int i = 0; i < 200; ++i) codecData[i] = uint8_t(i);
    const char frame[] = "frame";
    // Needs more than 32 bits; the record keeps the low 32, so 5 arrives.
    const int64_t seconds = (int64_t(1) << 32) + 5;
    // 200 bytes of codec data are offered but the record takes 128, so the last one kept is number
    // 127.
    ipPlugin::SendVideoFrame(frame, 5, 0x20490101u, seconds, 999, 0x40, 1, 0x80, 200, codecData);
    const auto m = host.Messages().at(0).record;
    EXPECT_EQ(m.messageClass, host::kClassVideoFrame);
    EXPECT_EQ(m.code, 0x01000040u);
    EXPECT_EQ(m.payload, static_cast<const void*>(frame));  // passed by pointer, not copied
    EXPECT_EQ(m.length, 5u);
    EXPECT_EQ(m.source, 0x20490101u);
    EXPECT_EQ(m.blockSize, 152u);
    EXPECT_EQ(m.blockVersion, 1u);
    EXPECT_EQ(m.levelOrLength, 0u);
    EXPECT_EQ(m.seconds, 5u);
    EXPECT_EQ(m.milliseconds, 999);
    EXPECT_EQ(m.frameType, 1);
    EXPECT_EQ(m.frameFlags, 0x80);
    EXPECT_EQ(m.codecDataLength, 128u);
    EXPECT_EQ(m.codecData[127], 127);
}

TEST(HostMessages, AudioFrameCarriesNoFrameTypeFlagsOrCodecData)
{
    HostRecorder host;
    ipPlugin::SendAudioFrame("pcm", 3, 0x490111u, 10, 5, 0x80);
    const auto m = host.Messages().at(0).record;
    EXPECT_EQ(m.messageClass, host::kClassAudioFrame);
    EXPECT_EQ(m.code, 0x01000080u);
    EXPECT_EQ(m.frameType, 0);
    EXPECT_EQ(m.frameFlags, 0);
    EXPECT_EQ(m.codecDataLength, 0u);
    EXPECT_EQ(m.blockSize, 152u);
}

TEST(HostMessages, ReleaseNamesTheServerBuffer)
{
    HostRecorder host;
    // The host is told which buffer to take back by its address, so the pointer itself is compared
    // and not the text.
    static const char buffer[] = "doc";
    ipPlugin::ReleaseHostBuffer(buffer);
    const auto m = host.Messages().at(0).record;
    EXPECT_EQ(m.messageClass, host::kClassReleaseBuffer);
    EXPECT_EQ(m.code, 0u);
    EXPECT_EQ(m.length, 0u);
    EXPECT_EQ(m.payload, static_cast<const void*>(buffer));
}

TEST(HostMessages, LeveledLogAsksTheThresholdFirst)
{
    HostRecorder host;
    // The recorder's fixed answer serves as the threshold: level 25 is below 50, so the line is
    // not sent and the call returns 0.
    host.result = 50;
    EXPECT_EQ(ipPlugin::LogLeveled(0x490000, ipPlugin::GetHostCallback(), 25, "below %d", 1), 0);
    ASSERT_EQ(host.Messages().size(), 1u);  // only the query
    EXPECT_EQ(host.Messages()[0].record.code, 0x01000001u);
    // Level 75 passes, so a query and then the line are sent, and the host's answer of 50 comes
    // back.
    EXPECT_EQ(ipPlugin::LogLeveled(0x490000, ipPlugin::GetHostCallback(), 75, "at %d", 75), 50);
    const auto m = host.Messages().back();
    EXPECT_EQ(m.record.code, 0x01000002u);
    EXPECT_EQ(m.record.blockSize, 152u);
    EXPECT_EQ(m.record.levelOrLength, 75u);
    // No closing NUL here, unlike the lines sent by ipPlugin::Log.
    EXPECT_EQ(m.payload, "at 75");
    EXPECT_EQ(ipPlugin::LogLeveled(0x490000, nullptr, 75, "none"), 0);
}

TEST(MonotonicClock, ElapsedSurvivesTheWrap)
{
    // The arguments are start, interval and current reading. From 4294967295 to 5 the unsigned
    // difference wraps to 6, so an interval of 6 has passed and one of 7 has not.
    EXPECT_TRUE(HasElapsedMs(4294967295u, 6, 5));
    EXPECT_FALSE(HasElapsedMs(4294967295u, 7, 5));
    EXPECT_TRUE(HasElapsedMs(100, 0, 100));
    // Bounded by readings of the clock taken around it, however long the call took.
    const uint32_t before = MonotonicMilliseconds();
    // Set 10 ms back, so the result is at least 10 even if the clock does not advance during the
    // call.
    uint32_t last = before - 10;
    const uint32_t elapsed = TakeElapsedMs(last);
    const uint32_t after = MonotonicMilliseconds();
    EXPECT_GE(elapsed, 10u);
    EXPECT_LE(elapsed, after - before + 10);
    // The call also moves last to its own reading, which must lie between before and after.
    EXPECT_LE(static_cast<uint32_t>(last - before), after - before);
}

}  // namespace
