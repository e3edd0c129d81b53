/*
 * Exercises the scheduler as an outer loop drives it: fdset collects the descriptors, the caller
 * polls them, and perform runs what is ready or due. Descriptor handlers, delayed tasks and event
 * triggers are tested in turn, then the line splitting of the environment's log output. Scheduler
 * callbacks are plain functions without captures, so they report through g_events or static
 * variables, which a test has to reset before it uses them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "tests/support/OpenFileLimit.h"
#include "tests/support/SchedulerPass.h"

namespace {

struct Sets {
    DescriptorSet r, w, e;
};

// Runs one pass as the owner's loop does: fdset, a poll without waiting long, perform.
int Pass(FdSetTaskScheduler& s, int timeoutMs = 0)
{
    // Milliseconds are turned into microseconds here. Tests compare the result with the highest
    // descriptor they watch.
    return SchedulerPass(s, timeoutMs * 1000L);
}

std::vector<std::string> g_events;

}  // namespace

TEST(RtspScheduler, SocketHandlersRunForReadyDescriptorsOnly)
{
    std::unique_ptr<FdSetTaskScheduler> s(FdSetTaskScheduler::createNew());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    g_events.clear();
    ASSERT_TRUE(s->turnOnBackgroundReadHandling(fds[0], [](void*, int mask) {
        g_events.push_back("read " + std::to_string(mask));
    }, nullptr));
    // The pipe is still empty, so its read end is watched but not ready.
    EXPECT_EQ(Pass(*s), fds[0]);
    EXPECT_TRUE(g_events.empty());
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // The byte is already in the pipe, so the 1000 ms are only an upper limit.
    Pass(*s, 1000);
    EXPECT_EQ(g_events, std::vector<std::string>{"read " + std::to_string(SOCKET_READABLE)});
    s->turnOffBackgroundReadHandling(fds[0]);
    Sets sets;
    // With its only handler removed the scheduler has nothing to watch, which fdset reports as -1.
    EXPECT_EQ(s->fdset(&sets.r, &sets.w, &sets.e), -1);
    close(fds[0]);
    close(fds[1]);
}

TEST(RtspScheduler, NegativeDescriptorsAreRefusedAndHighOnesServed)
{
    std::unique_ptr<FdSetTaskScheduler> s(FdSetTaskScheduler::createNew());
    EXPECT_FALSE(s->turnOnBackgroundReadHandling(-1, [](void*, int) {}, nullptr));
    EXPECT_EQ(s->handlerCount(), 0u);

    if (!EnsureOpenFileLimit(1200)) GTEST_SKIP() << "descriptor limit too low";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 1100 is beyond the 1024 descriptors an fd_set usually holds. The copy refers to the same
    // pipe end, so the original can be closed.
    ASSERT_EQ(dup2(fds[0], 1100), 1100);
    close(fds[0]);
    g_events.clear();
    ASSERT_TRUE(s->turnOnBackgroundReadHandling(1100, [](void*, int) { g_events.push_back("read"); }, nullptr));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(Pass(*s, 1000), 1100);
    EXPECT_EQ(g_events, std::vector<std::string>{"read"});
    close(1100);
    close(fds[1]);
}

TEST(RtspScheduler, AHandlerMayRemoveAnotherReadyOne)
{
    std::unique_ptr<FdSetTaskScheduler> s(FdSetTaskScheduler::createNew());
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    static FdSetTaskScheduler* sched;
    static int other;
    sched = s.get();
    g_events.clear();
    // Whichever runs first removes the other one.
    other = b[0];
    s->turnOnBackgroundReadHandling(a[0], [](void*, int) {
        g_events.push_back("a");
        sched->turnOffBackgroundReadHandling(other);
    }, nullptr);
    s->turnOnBackgroundReadHandling(b[0], [](void*, int) { g_events.push_back("b"); }, nullptr);
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    Pass(*s, 1000);
    // Both descriptors were ready in the same poll, so perform has to notice the removal before it
    // reaches b. Only the handler of a removes the other, so a must be served first; it is
    // registered first and has the lower number.
    EXPECT_EQ(g_events, std::vector<std::string>{"a"});
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

TEST(RtspScheduler, DelayedTasksRunInOrderOnceDueAndCanBeCancelled)
{
    std::unique_ptr<FdSetTaskScheduler> s(FdSetTaskScheduler::createNew());
    g_events.clear();
    auto record = [](void* name) { g_events.push_back(static_cast<const char*>(name)); };
    s->scheduleDelayedTask(0, record, const_cast<char*>("first"));
    s->scheduleDelayedTask(0, record, const_cast<char*>("second"));
    TaskToken later = s->scheduleDelayedTask(60 * 1000000LL, record, const_cast<char*>("later"));
    TaskToken cancelled = s->scheduleDelayedTask(0, record, const_cast<char*>("cancelled"));
    s->unscheduleDelayedTask(cancelled);
    // The call also clears the caller's token, so it cannot be used to cancel twice.
    EXPECT_EQ(cancelled, nullptr);
    Pass(*s);
    EXPECT_EQ(g_events, (std::vector<std::string>{"first", "second"}));
    // The limit of 50 s for a 60 s task leaves room for a slow test run.
    EXPECT_GT(s->microsecondsToNextTask(), 50 * 1000000LL);
    s->unscheduleDelayedTask(later);
    // -1 means that no task is waiting.
    EXPECT_EQ(s->microsecondsToNextTask(), -1);
}

TEST(RtspScheduler, ATaskThatReschedulesItselfWaitsForTheNextPass)
{
    std::unique_ptr<FdSetTaskScheduler> s(FdSetTaskScheduler::createNew());
    static FdSetTaskScheduler* sched;
    static int runs;
    sched = s.get();
    runs = 0;
    // A lambda without captures cannot name itself to be scheduled again; a static member function
    // can.
    struct Again {
        static void Run(void*)
        {
            ++runs;
            // A delay of 0 is due at once, so a pass that ran tasks until none was due would never
            // end.
            sched->scheduleDelayedTask(0, Run, nullptr);
        }
    };
    s->scheduleDelayedTask(0, Again::Run, nullptr);
    Pass(*s);
    EXPECT_EQ(runs, 1);
    Pass(*s);
    EXPECT_EQ(runs, 2);
}

TEST(RtspScheduler, TriggeredEventsWakeTheLoopAndRunOnce)
{
    std::unique_ptr<FdSetTaskScheduler> s(FdSetTaskScheduler::createNew());
    g_events.clear();
    EventTriggerId id = s->createEventTrigger([](void* data) { g_events.push_back(static_cast<const char*>(data)); });
    ASSERT_NE(id, 0u);
    s->triggerEvent(id, const_cast<char*>("event"));
    // Nothing else is watched, yet the poll returns at once: the trigger's wake descriptor is ready.
    Sets sets;
    int highest = s->fdset(&sets.r, &sets.w, &sets.e);
    ASSERT_GE(highest, 0);
    EXPECT_EQ(PollDescriptorSets(&sets.r, &sets.w, &sets.e, 5000), 1);
    s->perform(&sets.r, &sets.w, &sets.e);
    EXPECT_EQ(g_events, std::vector<std::string>{"event"});
    Pass(*s);
    EXPECT_EQ(g_events.size(), 1u);
    s->deleteEventTrigger(id);
    // The id is no longer valid and must have no effect. If the handler still ran, it would build
    // a string from a null pointer.
    s->triggerEvent(id, nullptr);
    Pass(*s);
    EXPECT_EQ(g_events.size(), 1u);
}

TEST(RtspEnvironment, TextGoesToTheLogCallbackLineByLine)
{
    std::unique_ptr<FdSetTaskScheduler> s(FdSetTaskScheduler::createNew());
    UsageEnvironment* env = BasicUsageEnvironment::createNew(*s);
    std::vector<std::string> lines;
    env->setLogCallback([&lines](const std::string& line) { lines.push_back(line); });
    *env << " Redirected to https " << "\n" << "count " << 3 << "\nunfinished";
    // A line is passed on when its newline arrives, however many pieces it was written in; the
    // rest is held back.
    EXPECT_EQ(lines, (std::vector<std::string>{" Redirected to https ", "count 3"}));
    EXPECT_EQ(&env->taskScheduler(), s.get());
    env->reclaim();
    // Reclaiming the environment hands over the unfinished line, so lines must still exist at that
    // point.
    EXPECT_EQ(lines.back(), "unfinished");
}
