/*
 * Drives the manager's service loop on the test's own thread, against a fake device, scheduler,
 * select() and clock. A device with a descriptor sends a pass through select(), whose result the
 * test sets to ready, timeout or error; with none, the pass sleeps instead. Each test then checks
 * what the pass did: the sleeps asked for, the scheduler calls by name, device performs and ticks,
 * and the messages and log lines the host recorded. Most tests call SelectStep() for single
 * passes; those that call RunServiceLoop() must have Close() called, or it would not return.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "HostRecorder.h"
#include "LoopFakes.h"
#include "plugin/Msg.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;

// Member order matters: the manager is built from the identity and the scheduler, so it comes last
// and is destroyed first, while they and the recorder still exist.
struct LoopTest : ::testing::Test {
    HostRecorder host;
    TestIdentity identity;
    FakeScheduler scheduler;
    TestManager manager{identity, scheduler};

    size_t Descriptions() { return host.Count(host::kClassConfigXml); }
    size_t CountCalls(const std::string& what)
    {
        return std::count(scheduler.calls.begin(), scheduler.calls.end(), what);
    }
};

TEST_F(LoopTest, NothingWatchedAndNothingWaitingSleepsOneSecondThenTicks)
{
    FakeDevice& device = manager.AddDevice(1);
    // SelectStep() returns the time spent waiting, in nanoseconds: 1000 ms * 1000000.
    EXPECT_EQ(manager.SelectStep(), 1000 * 1000000LL);  // the sleep counts as waiting, not work
    EXPECT_EQ(manager.sleeps, (std::vector<unsigned>{1000}));
    EXPECT_EQ(identity.selects, 0);
    EXPECT_EQ(device.ticks, 1);
    EXPECT_EQ(CountCalls("all") + CountCalls("first"), 0u);
}

TEST_F(LoopTest, DeviceChangeIsDescribedEvenWhenNothingIsWatched)
{
    FakeDevice& device = manager.AddDevice(1);
    device.performResult = true;  // e.g. discovery finished and no stream is open yet
    manager.SelectStep();
    EXPECT_EQ(device.performs, 1);
    EXPECT_EQ(Descriptions(), 1u);
}

TEST_F(LoopTest, NothingWatchedSleepsOnlyUntilTheFirstTaskIsDue)
{
    scheduler.waiting = true;
    // The sleep is the time until the first task is due, capped at one second: 300 ms stays 300,
    // and ten minutes become 1000 ms.
    scheduler.untilDue = std::chrono::milliseconds(300);
    manager.SelectStep();
    EXPECT_EQ(manager.sleeps, (std::vector<unsigned>{300}));
    EXPECT_EQ(CountCalls("all"), 1u);

    // A task waiting far ahead: one second at most, never a spin.
    manager.sleeps.clear();
    scheduler.untilDue = std::chrono::minutes(10);
    manager.SelectStep();
    EXPECT_EQ(manager.sleeps, (std::vector<unsigned>{1000}));
}

TEST_F(LoopTest, InterruptedSelectRunsNoPerformAndNoTaskButTicks)
{
    FakeDevice& device = manager.AddDevice(2);
    device.fd = 5;
    identity.selectResult = -1;
    // A signal is neither readiness nor a fault. The descriptor sets mean nothing after it, so no
    // device performs, and there is no log line or added sleep.
    identity.selectErrno = EINTR;
    manager.SelectStep();
    EXPECT_EQ(device.performs, 0);
    EXPECT_EQ(device.ticks, 1);
    EXPECT_EQ(CountCalls("all") + CountCalls("first"), 0u);
    EXPECT_TRUE(manager.sleeps.empty());
    EXPECT_TRUE(host.LogLines().empty());
}

TEST_F(LoopTest, PersistentSelectErrorIsLoggedOnceAMinuteAndDoesNotSpin)
{
    FakeDevice& device = manager.AddDevice(1);
    device.fd = 5;
    identity.selectResult = -1;
    // A failing select() returns at once, so each pass sleeps a second to keep the loop from
    // spinning. One due task still runs per pass.
    identity.selectErrno = EBADF;
    for (int pass = 0; pass < 30; ++pass) manager.SelectStep();  // 30 passes of one second each
    EXPECT_EQ(host.LogLines(LogError), (std::vector<std::string>{"select error " + std::to_string(EBADF)}));
    EXPECT_EQ(manager.sleeps.size(), 30u);
    EXPECT_EQ(CountCalls("first"), 30u);
    EXPECT_EQ(device.ticks, 30);

    // The 30 sleeps moved the clock 30 s; 31 more make 61 s since the first line, just over the
    // minute for which a repeat is held back.
    manager.clockNs += 31 * kSecondNs;
    manager.SelectStep();
    EXPECT_EQ(host.LogLines(LogError).size(), 2u);
    identity.selectErrno = EINVAL;  // another error number has its own minute
    manager.SelectStep();
    EXPECT_EQ(host.LogLines(LogError).size(), 3u);
}

TEST_F(LoopTest, BusySocketRunsOneTaskPerPassAndAllTasksOnceASecond)
{
    FakeDevice& device = manager.AddDevice(1);
    device.fd = 5;
    identity.selectResult = 1;
    manager.stepNs = 50'000'000;  // each clock read moves 50 ms: a pass takes 100 ms
    std::vector<std::string> runs;
    for (int pass = 0; pass < 25; ++pass) {
        scheduler.calls.clear();
        manager.SelectStep();
        // "posted" is left out because it does not tell a run of one task from a run of all.
        // Exactly one such run per pass remains, 25 in total.
        for (const auto& c : scheduler.calls)
            if (c != "posted") runs.push_back(c);
    }
    ASSERT_EQ(runs.size(), 25u);
    EXPECT_EQ(runs[0], "all");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), "all"), 3);  // passes 0, 10 and 20
    EXPECT_EQ(runs[10], "all");
    EXPECT_EQ(runs[20], "all");
    EXPECT_EQ(device.performs, 25);
}

TEST_F(LoopTest, SelectTimeoutRunsAllDueTasks)
{
    manager.AddDevice(1).fd = 5;
    // A timeout means no socket is busy, so nothing needs rationing: both passes run all due
    // tasks, even within the same second.
    identity.selectResult = 0;
    manager.SelectStep();
    manager.SelectStep();
    EXPECT_EQ(CountCalls("all"), 2u);
    EXPECT_EQ(CountCalls("first"), 0u);
}

TEST_F(LoopTest, DescriptionGoesOutOncePerPassThatReportsAChange)
{
    FakeDevice& a = manager.AddDevice(1);
    FakeDevice& b = manager.AddDevice(2);
    a.fd = b.fd = 5;
    identity.selectResult = 1;
    // Two devices changing in one pass still make one description. The running count then goes 1,
    // 2, 2, 3: a change from one device, no change, and a change from a posted task.
    a.performResult = b.performResult = true;
    manager.SelectStep();
    EXPECT_EQ(Descriptions(), 1u);
    b.performResult = false;
    manager.SelectStep();
    EXPECT_EQ(Descriptions(), 2u);
    a.performResult = false;
    manager.SelectStep();
    EXPECT_EQ(Descriptions(), 2u);
    scheduler.postedResult = true;  // a posted task's change counts too
    manager.SelectStep();
    EXPECT_EQ(Descriptions(), 3u);
}

TEST_F(LoopTest, PostedTaskChangeSendsTheDescriptionWhenNothingIsWatched)
{
    scheduler.postedResult = true;
    manager.SelectStep();
    EXPECT_EQ(Descriptions(), 1u);
}

TEST_F(LoopTest, WriteToADeviceIsRoutedNotParsedAndItsBufferReleased)
{
    FakeDevice& device = manager.AddDevice(3);
    static const char data[] = "<qDVR/>";
    // The length 7 leaves out the terminating zero. The address names device 3 and channel 2,
    // which is where the bytes must arrive, without being taken as a command.
    manager.Post(new Msg(MsgWrite, data, 7, host::MakeAddress(0x490000, 3, 2)));
    manager.processmsgs();
    ASSERT_EQ(device.binary.size(), 1u);
    EXPECT_EQ(device.binary[0], "<qDVR/>");
    EXPECT_EQ(device.binaryChannel, 2);
    EXPECT_EQ(device.commands, 0);
    ASSERT_EQ(host.Count(host::kClassReleaseBuffer), 1u);
    EXPECT_EQ(host.Messages().back().record.payload, data);
}

TEST_F(LoopTest, UnknownMessageIdGoesToTheDefaultHandlerWithoutRelease)
{
    static const char data[] = "x";
    manager.Post(new Msg(5, data, 1, 0));
    manager.processmsgs();
    EXPECT_EQ(host.Count(host::kClassReleaseBuffer), 0u);
}

TEST_F(LoopTest, StatisticsAreLoggedWhenChangedAndAtLeastHourly)
{
    FakeDevice& device = manager.AddDevice(1);
    device.fd = 5;
    identity.selectResult = 0;
    int passes = 0;
    // Every select() takes a minute; the work outside it takes no time.
    identity.onSelect = [&] { manager.clockNs += 60 * kSecondNs; };
    device.onTick = [&] {
        // Passes are a minute apart, so 125 of them span just over two hours: room for the first
        // scheduler line and two hourly repeats. Closing from inside a tick ends the loop.
        if (++passes == 125) manager.Close();
    };
    scheduler.stats.limit = 1024;
    manager.RunServiceLoop();
    auto schedulerLines = [&] {
        size_t n = 0;
        for (const auto& line : host.LogLines(LogInfo)) n += line.rfind("Schedule queue - ", 0) == 0;
        return n;
    };
    // Changed at the first report, then unchanged: once more after each hour.
    EXPECT_EQ(schedulerLines(), 3u);
    const auto timing = host.LogLines(LogWarn);
    ASSERT_FALSE(timing.empty());
    EXPECT_EQ(timing.size(), 124u);
    EXPECT_NE(timing[0].find("The processing loop performed"), std::string::npos) << timing[0];
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_TRUE(manager.HasLoopEnded());
}

TEST_F(LoopTest, ExceptionInAPassIsLoggedAndTheLoopGoesOn)
{
    FakeDevice& device = manager.AddDevice(1);
    device.fd = 5;
    identity.selectResult = 0;
    int passes = 0;
    device.onTick = [&] {
        // The counter goes up before the throw, so the failed pass is counted too. The third tick
        // closes the manager, which shows that two more passes followed the exception.
        if (++passes == 3) manager.Close();
        if (passes == 1) throw std::runtime_error("device fault");
    };
    manager.RunServiceLoop();
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(host.LogLines(LogError),
              (std::vector<std::string>{"Error 'device fault' in the I/O service loop. Attempting to continue processing."}));
}

TEST_F(LoopTest, LoopAfterCloseMakesNoPassAndRefusesLaterPosts)
{
    manager.Close();
    manager.RunServiceLoop();
    EXPECT_TRUE(manager.HasLoopEnded());
    // Close() before the loop starts is remembered: the loop ends without a pass, and a later post
    // returns false and leaves the queue empty.
    EXPECT_FALSE(manager.Post(new Msg(MsgWrite, "x", 1, 0)));
    EXPECT_EQ(manager.get_count(), 0);
}

TEST_F(LoopTest, UnloadReleasesBuffersOfRequestsNeverTaken)
{
    HostRecorder local;
    {
        // The inner block destroys this manager with both requests still queued. Its destructor
        // must hand each buffer back to the host and clear the scheduler before the checks run.
        TestManager doomed(identity, scheduler);
        static const char a[] = "a", b[] = "b";
        doomed.Post(new Msg(MsgConfiguration, a, 1, 0));
        doomed.Post(new Msg(MsgWrite, b, 1, 0));
    }
    EXPECT_EQ(local.Count(host::kClassReleaseBuffer), 2u);
    EXPECT_NE(std::find(scheduler.calls.begin(), scheduler.calls.end(), "clear"), scheduler.calls.end());
}

}  // namespace
