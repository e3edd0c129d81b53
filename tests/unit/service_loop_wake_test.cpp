// A server request posted to the loop ends its wait at once: the queue's wake descriptor is in
// the read set of every select(), and the sleep when nothing is watched ends on it too.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "HostRecorder.h"
#include "LoopFakes.h"
#include "platform/ptypes/ptypes.h"

namespace {

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

class Queue : public pt::msgqueue {
public:
    Queue() : pt::msgqueue(8) {}
    int handled = 0;

protected:
    void msghandler(pt::message&) override { ++handled; }
};

TEST(LoopWake, APostMakesTheWakeDescriptorReadableUntilTheQueueIsRead)
{
    Queue queue;
    ASSERT_GE(queue.wake_descriptor(), 0);
    EXPECT_FALSE(Readable(queue.wake_descriptor()));
    queue.post(new pt::message(1));
    queue.post(new pt::message(2));
    EXPECT_TRUE(Readable(queue.wake_descriptor()));
    queue.processmsgs();
    EXPECT_EQ(queue.handled, 2);
    EXPECT_FALSE(Readable(queue.wake_descriptor()));
}

// Records whether select() was asked to watch the manager's wake descriptor, and whether it
// was readable then (select() would not wait).
class WatchingIdentity : public TestIdentity {
public:
    int32_t Select(int count, DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override
    {
        watchedWake = wake >= 0 && wake < count && read->IsSet(wake);
        wakeReadable = wake >= 0 && Readable(wake);
        return TestIdentity::Select(count, read, write, except);
    }
    int wake = -1;
    bool watchedWake = false;
    bool wakeReadable = false;
};

// The manager's own sleep, not the recording one of the loop tests.
class SleepingManager : public ipManager {
public:
    SleepingManager(ipPluginInstance& identity, ipcam::IDelayedExecution& scheduler)
        : ipManager(identity, scheduler, nullptr)
    {
    }
    using ipManager::SleepMs;
};

// A loop with one device watching a descriptor, so each pass goes through select().
struct WatchedLoop : ::testing::Test {
    HostRecorder host;
    WatchingIdentity identity;
    FakeScheduler scheduler;
    TestManager manager{identity, scheduler};
    void SetUp() override
    {
        identity.wake = manager.wake_descriptor();
        manager.AddDevice(1).fd = 0;
    }
};

TEST_F(WatchedLoop, TheWakeDescriptorIsWatchedBesideTheDevices)
{
    manager.SelectStep();
    EXPECT_TRUE(identity.watchedWake);
    EXPECT_FALSE(identity.wakeReadable);
}

// A request a message has just scheduled (a task due now) goes out this pass: select() does not
// wait its second first. Tasks due later leave the wait as it was.
TEST_F(WatchedLoop, ATaskDueNowEndsTheWaitAtOnce)
{
    scheduler.waiting = true;
    scheduler.untilDue = std::chrono::milliseconds(300);
    manager.SelectStep();
    EXPECT_FALSE(identity.wakeReadable);
    scheduler.untilDue = std::chrono::milliseconds(0);
    manager.SelectStep();
    EXPECT_TRUE(identity.wakeReadable);
    manager.processmsgs();
    EXPECT_FALSE(Readable(manager.wake_descriptor()));
}

TEST(LoopWake, APostEndsTheSleepWhenNothingIsWatched)
{
    HostRecorder host;
    TestIdentity identity;
    FakeScheduler scheduler;
    SleepingManager manager{identity, scheduler};
    std::thread poster([&] { manager.Post(new pt::message(12345)); });
    const auto start = std::chrono::steady_clock::now();
    // Without the wake-up this would sleep the whole minute.
    manager.SleepMs(60000);
    const auto slept = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_LT(slept, std::chrono::seconds(55));
}

}  // namespace
