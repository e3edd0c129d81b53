/*
 * Calls the plug-in's exported C functions in the order a host would and checks their effect
 * through result fields, host messages and log lines. The exports share state that outlives a
 * single test, so the fixture unloads both before and after each one. Load has to come first for
 * requests to be accepted; Write and IOCTL then queue documents, Read consumes them until Close,
 * and Unload returns what is still queued.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "HostRecorder.h"
#include "platform/host/HostInterface.h"

extern "C" {
// These declarations must match the definitions by hand: C linkage names carry no parameter types,
// so the linker accepts a wrong signature.
int32_t Load(host::HostTable*, host::PluginInfo*);
int32_t Unload(void*, void*);
int32_t Open();
int32_t Close();
int32_t Read();
int32_t Write(host::WriteArgs*, host::WriteResult*);
int32_t IOCTL(host::IoctlArgs*, host::IoctlResult*);
}

namespace {

const char kDoc[] = "<qDVR/>";

struct Exports : ::testing::Test {
    HostRecorder host;
    host::HostTable table{};
    host::PluginInfo info;

    void SetUp() override
    {
        Unload(nullptr, nullptr);
        // The fill pattern makes bytes that Load leaves alone recognisable afterwards.
        std::memset(&info, 0xEE, sizeof info);
        table.callback = ipPlugin::GetHostCallback();
    }
    void TearDown() override { Unload(nullptr, nullptr); }

    uint32_t WriteTo(uint32_t address, uint32_t length = sizeof kDoc - 1)
    {
        host::WriteArgs args{};
        args.address = address;
        args.length = length;
        args.data = kDoc;
        host::WriteResult result{};
        // The exports return 0 whether or not they take the request, so this field is the only
        // sign: 1 means queued, 7 means ignored.
        result.queued = 7;  // untouched unless queued
        EXPECT_EQ(Write(&args, &result), 0);
        return result.queued;
    }
    uint32_t Ioctl(uint32_t code, uint32_t length = sizeof kDoc - 1)
    {
        host::IoctlArgs args{};
        args.controlCode = code;
        args.length = length;
        args.data = kDoc;
        host::IoctlResult result{};
        result.queued = 7;
        EXPECT_EQ(IOCTL(&args, &result), 0);
        return result.queued;
    }
};

TEST_F(Exports, LoadFillsThePluginInformationAndLeavesOtherBytes)
{
    ASSERT_EQ(Load(&table, &info), 0);
    EXPECT_EQ(info.id, 0x490000u);
    EXPECT_EQ(info.loadInfo1, 0x01000068u);
    EXPECT_EQ(info.loadInfo2, 0x01000080u);
    EXPECT_EQ(info.constant, 0x02000010u);
    EXPECT_EQ(info.loadInfo3, 0x02000010u);
    EXPECT_EQ(info.version, 0x0101);
    EXPECT_EQ(info.reserved0[0], 0xEE);
    EXPECT_EQ(info.reserved1[25], 0xEE);
}

TEST_F(Exports, WithoutAManagerEveryExportDoesNothing)
{
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(Read(), 0);
    // Address 0 and control code 2 are both accepted once loaded, so the 7s here come from the
    // missing Load alone.
    EXPECT_EQ(WriteTo(0), 7u);
    EXPECT_EQ(Ioctl(2), 7u);
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(Exports, WriteAndIoctlFilters)
{
    ASSERT_EQ(Load(&table, &info), 0);
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t length;
        uint32_t expected;
    } writes[] = {
        {"the plug-in itself", 0x490000, 7, 7},
        {"device 1 of this plug-in", 0x490100, 7, 1},
        {"device 1 under another plug-in byte", 0x4A0100, 7, 7},
        {"address 0", 0, 7, 1},
        {"device byte 0 under another plug-in byte", 0x4A0000, 7, 1},
        {"no data", 0x490100, 0, 7},
    };
    for (const auto& c : writes) EXPECT_EQ(WriteTo(c.address, c.length), c.expected) << c.what;

    EXPECT_EQ(Ioctl(1), 7u);
    EXPECT_EQ(Ioctl(3), 7u);
    EXPECT_EQ(Ioctl(2, 0), 7u);
    EXPECT_EQ(Ioctl(2), 1u);
}

TEST_F(Exports, StallWarningIsLoggedOncePerProcess)
{
    ASSERT_EQ(Load(&table, &info), 0);
    // No Read loop is running, so the queue only grows: write 4001 logs the warning and write 4002
    // must not repeat it. No other test in this process may pass 4000 first, or the warning is
    // already spent.
    for (int i = 0; i < 4000; ++i) WriteTo(0);
    EXPECT_TRUE(host.LogLines(LogFatal).empty());
    WriteTo(0);
    WriteTo(0);
    EXPECT_EQ(host.LogLines(LogFatal), (std::vector<std::string>{"The plug-in appears to have stalled."}));
    // Unload gives every queued buffer back; a new load never re-arms the warning.
    Unload(nullptr, nullptr);
    EXPECT_EQ(host.Count(host::kClassReleaseBuffer), 4002u);
    ASSERT_EQ(Load(&table, &info), 0);
    for (int i = 0; i < 4001; ++i) WriteTo(0);
    EXPECT_EQ(host.LogLines(LogFatal).size(), 1u);
}

TEST_F(Exports, ReadRunsTheLoopUntilCloseThenRefusesRequests)
{
    ASSERT_EQ(Load(&table, &info), 0);
    std::thread reader([] { Read(); });
    EXPECT_EQ(Ioctl(2), 1u);
    // The loop takes the document and gives its buffer back.
    EXPECT_TRUE(host.WaitFor([](const std::vector<RecordedMessage>& messages) {
        for (const auto& m : messages)
            if (m.record.messageClass == host::kClassReleaseBuffer) return true;
        return false;
    }));
    // Close has to precede the join, because Read returns only after it. The join in turn
    // guarantees that the exit line has been logged before it is looked up.
    Close();
    reader.join();
    EXPECT_EQ(host.LogLines(LogInfo).back(), "Plug-in Read thread exiting.");
    // After the loop ended nothing is queued and nothing blocks.
    EXPECT_EQ(WriteTo(0), 7u);
    EXPECT_EQ(Ioctl(2), 7u);
}

}  // namespace
