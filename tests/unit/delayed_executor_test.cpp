/*
 * Drives a scheduler through its public calls on a hand-moved clock and checks which tasks ran, in
 * what order, with which ids and statistics. Timed tasks go in through the Schedule calls and run
 * inside RunAllDue or RunFirstDue, while posted tasks go through a separate queue drained by
 * RunPosted. Most tasks append their name to one shared vector, so comparing that vector checks
 * both selection and order. Nothing runs by itself: a test has to schedule, advance the clock if
 * the task has a delay, then call a run method.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipcam/DelayedExecutor.h"

namespace {

using ipcam::SchedulerStats;
using ipcam::SteadyDuration;
using ipcam::SteadyTime;
using std::chrono::milliseconds;

// A scheduler on a clock that moves only when the test says so.
class ManualClockScheduler : public ipcam::CDelayedExecutor {
public:
    // Starts at a non-zero time, so a due time computed without adding the current time would be
    // already past and show up as an early run.
    SteadyTime now{SteadyDuration(1000000000)};
    SteadyTime Now() override { return now; }
    void Advance(SteadyDuration by) { now += by; }
};

// GoogleTest builds a new fixture for each test, so ids start at 1 again and the limit, counts and
// run log carry nothing over.
class DelayedExecutorTest : public ::testing::Test {
protected:
    ManualClockScheduler scheduler;
    std::vector<std::string> ran;

    // The returned closure owns a copy of the name but only points at the fixture, so it must run
    // while the fixture is alive.
    ipcam::Task Record(const std::string& name)
    {
        return [this, name] { ran.push_back(name); };
    }
};

TEST_F(DelayedExecutorTest, RunsDueTasksByDueTimeThenSchedulingOrder)
{
    scheduler.ScheduleIn(20, Record("late"));
    // Three different entry points give the same due time here, so only scheduling order can
    // separate them. The task due at 20 ms was added first and must still come last.
    scheduler.ScheduleIn(10, Record("first at 10"));
    scheduler.ScheduleAfter(milliseconds(10), Record("second at 10"));
    scheduler.ScheduleAt(scheduler.now + milliseconds(10), Record("third at 10"));
    scheduler.ScheduleNow(Record("now"));

    // The clock has not moved, so this shows that a due time equal to the current time already
    // counts as due.
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));

    scheduler.Advance(milliseconds(10));
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "first at 10", "second at 10", "third at 10"}));
    EXPECT_TRUE(scheduler.HasWaiting());

    scheduler.Advance(milliseconds(10));
    scheduler.RunAllDue();
    EXPECT_EQ(ran.back(), "late");
    EXPECT_FALSE(scheduler.HasWaiting());
}

TEST_F(DelayedExecutorTest, ScheduleInComputesLongDelaysWithoutOverflow)
{
    // 4294967295 ms is about 49.7 days; in 32 bits the nanoseconds would wrap to a small delay.
    scheduler.ScheduleIn(0xFFFFFFFFu, Record("far"));
    // The cast widens before multiplying: 4294967295 ms becomes 4294967295000000 ns, which needs
    // 64 bits.
    EXPECT_EQ(scheduler.TimeUntilFirstDue(), SteadyDuration(int64_t{0xFFFFFFFF} * 1000000));
    // Stops one millisecond short of the due time, so the task must still wait; the next single
    // millisecond makes it due.
    scheduler.Advance(milliseconds(int64_t{0xFFFFFFFF} - 1));
    scheduler.RunAllDue();
    EXPECT_TRUE(ran.empty());
    scheduler.Advance(milliseconds(1));
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"far"}));
}

TEST_F(DelayedExecutorTest, RunFirstDueRunsOnlyTheEarliestOverdueTask)
{
    scheduler.ScheduleIn(3, Record("c"));
    scheduler.ScheduleIn(1, Record("a"));
    scheduler.ScheduleIn(2, Record("b"));
    scheduler.Advance(milliseconds(5));

    // At 5 ms all three tasks are overdue, yet each call runs just one, picked by due time (1,
    // then 2) rather than by insertion order.
    scheduler.RunFirstDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    scheduler.RunFirstDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

TEST_F(DelayedExecutorTest, RunFirstDueLeavesATaskThatIsNotYetDue)
{
    scheduler.ScheduleIn(1, Record("a"));
    scheduler.RunFirstDue();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(scheduler.HasWaiting());
}

TEST_F(DelayedExecutorTest, RefusesTasksAtTheLimitWithoutCountingThem)
{
    for (int i = 0; i < 1024; ++i) ASSERT_NE(scheduler.ScheduleNow(Record("x")), -1) << i;
    // Reading the statistics resets the interval counts, so the 1024 accepted tasks drop out and a
    // queued count of 0 below proves the refusals were not counted.
    scheduler.GetStats();

    EXPECT_EQ(scheduler.ScheduleNow(Record("refused")), -1);
    EXPECT_EQ(scheduler.ScheduleIn(5, Record("refused")), -1);
    const SchedulerStats stats = scheduler.GetStats();
    EXPECT_EQ(stats.queued, 0u);
    EXPECT_EQ(stats.waiting, 1024u);
    EXPECT_EQ(stats.max, 1024u);
    EXPECT_EQ(stats.limit, 1024u);

    // Raising the limit takes effect at once, with the 1024 tasks still waiting.
    scheduler.SetLimit(6, 4096);
    EXPECT_EQ(scheduler.GetStats().limit, 4096u);
    EXPECT_NE(scheduler.ScheduleNow(Record("accepted")), -1);
}

TEST_F(DelayedExecutorTest, ALowerLimitRefusesUntilTasksHaveRun)
{
    scheduler.SetLimit(0, 1);
    // With room for one waiting task, "a" takes id 1 and "b" is refused. Running "a" frees both
    // the slot and the id, so "c" gets 1 again; the refusal used up no id.
    EXPECT_EQ(scheduler.ScheduleNow(Record("a")), 1);
    EXPECT_EQ(scheduler.ScheduleNow(Record("b")), -1);
    scheduler.RunAllDue();
    EXPECT_EQ(scheduler.ScheduleNow(Record("c")), 1);
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
}

TEST_F(DelayedExecutorTest, ReusesReleasedIdsOldestFirst)
{
    EXPECT_EQ(scheduler.ScheduleIn(1, Record("1")), 1);
    EXPECT_EQ(scheduler.ScheduleIn(2, Record("2")), 2);
    EXPECT_EQ(scheduler.ScheduleIn(3, Record("3")), 3);

    scheduler.Advance(milliseconds(1));
    scheduler.RunAllDue();  // releases 1
    EXPECT_EQ(scheduler.ScheduleIn(10, Record("reuses 1")), 1);

    // Releasing 3 before 2 separates oldest-released-first from smallest-first: the next ids must
    // be 3, then 2, and a fresh 4 only once no released id is left.
    scheduler.Cancel(3);  // releases 3
    scheduler.Advance(milliseconds(1));
    scheduler.RunAllDue();  // releases 2
    EXPECT_EQ(scheduler.ScheduleIn(10, Record("reuses 3")), 3);
    EXPECT_EQ(scheduler.ScheduleIn(10, Record("reuses 2")), 2);
    EXPECT_EQ(scheduler.ScheduleIn(10, Record("new")), 4);
}

TEST_F(DelayedExecutorTest, CancelRemovesOnlyAWaitingTask)
{
    const int a = scheduler.ScheduleIn(1, Record("a"));
    const int b = scheduler.ScheduleIn(1, Record("b"));
    scheduler.Cancel(a);
    scheduler.Cancel(a);   // no longer waiting
    scheduler.Cancel(77);  // never given
    scheduler.Advance(milliseconds(1));
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"b"}));

    scheduler.Cancel(b);  // already ran
    const SchedulerStats stats = scheduler.GetStats();
    // Four Cancel calls were made, but only the one that found a waiting task counts.
    EXPECT_EQ(stats.canceled, 1u);
    EXPECT_EQ(stats.performed, 1u);
    // Only one copy of each id was released: the next two tasks get 1 and 2, then 3.
    EXPECT_EQ(scheduler.ScheduleNow(Record("x")), 1);
    EXPECT_EQ(scheduler.ScheduleNow(Record("y")), 2);
    EXPECT_EQ(scheduler.ScheduleNow(Record("z")), 3);
}

TEST_F(DelayedExecutorTest, CancelOfAReusedIdRemovesTheNewerTask)
{
    const int old = scheduler.ScheduleNow(Record("old"));
    scheduler.RunAllDue();
    const int newer = scheduler.ScheduleNow(Record("newer"));
    // An id is unique only among current tasks. A caller that keeps one after its task has run can
    // cancel an unrelated task that later received the same number.
    ASSERT_EQ(old, newer);
    scheduler.Cancel(old);
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"old"}));
}

TEST_F(DelayedExecutorTest, ATaskMayCancelItselfWhileItRuns)
{
    int self = -1;
    // Captured by reference because the id is assigned only after the closure has been built and
    // scheduled; a copy would hold -1.
    self = scheduler.ScheduleNow([&] {
        ran.push_back("self");
        scheduler.Cancel(self);
    });
    scheduler.ScheduleNow(Record("after"));
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"self", "after"}));

    const SchedulerStats stats = scheduler.GetStats();
    EXPECT_EQ(stats.performed, 2u);
    // A task that is already running is no longer cancelable, so it counts as performed and not as
    // canceled.
    EXPECT_EQ(stats.canceled, 0u);
    EXPECT_EQ(stats.waiting, 0u);
    // The id was released once, after the run.
    EXPECT_EQ(scheduler.ScheduleNow(Record("x")), self);
    EXPECT_EQ(scheduler.ScheduleNow(Record("y")), 2);
    EXPECT_EQ(scheduler.ScheduleNow(Record("z")), 3);
}

TEST_F(DelayedExecutorTest, ATaskMayCancelItsNeighbourWhileItRuns)
{
    int neighbour = -1;
    scheduler.ScheduleNow([&] {
        ran.push_back("canceller");
        scheduler.Cancel(neighbour);
    });
    // The canceller and its neighbour are due at the same moment, so the walk has to notice a
    // removal made by the task it is running and still go on to the third.
    neighbour = scheduler.ScheduleNow(Record("neighbour"));
    scheduler.ScheduleNow(Record("third"));
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"canceller", "third"}));
    EXPECT_EQ(scheduler.GetStats().canceled, 1u);
}

TEST_F(DelayedExecutorTest, ARunningTaskDoesNotGetItsOwnIdBackForANewTask)
{
    int first = -1;
    int scheduledFromTask = -1;
    first = scheduler.ScheduleNow([&] { scheduledFromTask = scheduler.ScheduleIn(5, Record("later")); });
    scheduler.RunAllDue();
    // The running task holds its id until it returns. Otherwise the new task could share it, and
    // the release after the run would free an id still in use.
    EXPECT_NE(scheduledFromTask, first);
    EXPECT_NE(scheduledFromTask, -1);
}

TEST_F(DelayedExecutorTest, TasksScheduledDuringAWalkWaitForTheNextOne)
{
    // The closure refers to itself by reference, so the local must outlive every run of it.
    std::function<void()> again = [&] {
        ran.push_back("again");
        scheduler.ScheduleNow(again);
    };
    scheduler.ScheduleNow(again);
    scheduler.ScheduleNow(Record("other"));
    scheduler.RunAllDue();  // the clock stands still: without the bound this never ends
    EXPECT_EQ(ran, (std::vector<std::string>{"again", "other"}));
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"again", "other", "again"}));
}

TEST_F(DelayedExecutorTest, AThrowingTaskCountsAsRunAndDoesNotStallLaterTasks)
{
    const int thrower = scheduler.ScheduleNow([] { throw std::runtime_error("task failed"); });
    scheduler.ScheduleNow(Record("b"));
    scheduler.ScheduleNow(Record("c"));

    // The exception reaches the caller and ends this walk, leaving "b" and "c" waiting. The
    // thrower has already left the queue, so the next call starts with "b".
    EXPECT_THROW(scheduler.RunAllDue(), std::runtime_error);
    SchedulerStats stats = scheduler.GetStats();
    EXPECT_EQ(stats.performed, 1u);
    EXPECT_EQ(stats.waiting, 2u);

    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "c"}));
    // The thrower's id was released despite the exception, and before those of "b" and "c", so it
    // is the first to be reused.
    EXPECT_EQ(scheduler.ScheduleNow(Record("x")), thrower);
}

TEST_F(DelayedExecutorTest, AThrowingFirstDueTaskDoesNotBlockTheNext)
{
    scheduler.ScheduleNow([] { throw std::runtime_error("task failed"); });
    scheduler.ScheduleNow(Record("b"));
    EXPECT_THROW(scheduler.RunFirstDue(), std::runtime_error);
    scheduler.RunFirstDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"b"}));
}

TEST_F(DelayedExecutorTest, AnEmptyFunctionRaisesTheBoostText)
{
    scheduler.ScheduleNow(ipcam::Task());
    try {
        scheduler.RunAllDue();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "call to empty boost::function");
    }
    EXPECT_FALSE(scheduler.HasWaiting());

    scheduler.Post(ipcam::PostedTask());
    EXPECT_THROW(scheduler.RunPosted(), std::runtime_error);
}

TEST_F(DelayedExecutorTest, GetStatsResetsTheIntervalCounts)
{
    scheduler.SetLimit(6, 4096);
    scheduler.ScheduleNow(Record("a"));
    const int b = scheduler.ScheduleNow(Record("b"));
    scheduler.ScheduleIn(10, Record("c"));
    scheduler.Cancel(b);
    scheduler.RunAllDue();

    // Of three queued tasks, "b" was canceled and "a" ran, which leaves "c" as the one waiting.
    // The second read keeps the waiting number, the peak of 3 and the limit, while the other
    // counts fall to 0.
    EXPECT_EQ(scheduler.GetStats(), (SchedulerStats{1, 1, 3, 4096, 3, 1}));
    EXPECT_EQ(scheduler.GetStats(), (SchedulerStats{1, 0, 3, 4096, 0, 0}));
}

TEST_F(DelayedExecutorTest, PostedTasksRunOnceInOrderAndReportAChange)
{
    EXPECT_FALSE(scheduler.RunPosted());
    scheduler.Post([&] {
        ran.push_back("p1");
        // Posting from inside a posted task must not extend the current drain; the new task waits
        // for the next RunPosted.
        scheduler.Post([&] {
            ran.push_back("posted by p1");
            return false;
        });
        return false;
    });
    scheduler.Post([&] {
        ran.push_back("p2");
        return true;
    });
    scheduler.Post([&] {
        ran.push_back("p3");
        return false;
    });

    // Only the middle task returned true, so the result combines all returns and is not just the
    // first or last one.
    EXPECT_TRUE(scheduler.RunPosted());
    EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_FALSE(scheduler.RunPosted());
    EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p2", "p3", "posted by p1"}));
    EXPECT_FALSE(scheduler.RunPosted());
    EXPECT_EQ(ran.size(), 4u);
}

TEST_F(DelayedExecutorTest, PostedTasksAfterAThrowingOneRunAtTheNextCallFirst)
{
    scheduler.Post([]() -> bool { throw std::runtime_error("completion failed"); });
    scheduler.Post([&] {
        ran.push_back("kept");
        return true;
    });
    EXPECT_THROW(scheduler.RunPosted(), std::runtime_error);
    scheduler.Post([&] {
        ran.push_back("newer");
        return false;
    });
    // "kept" was left over by the exception and goes ahead of "newer". Its true return also
    // survives the later false.
    EXPECT_TRUE(scheduler.RunPosted());
    EXPECT_EQ(ran, (std::vector<std::string>{"kept", "newer"}));
}

TEST_F(DelayedExecutorTest, TimeUntilFirstDue)
{
    // A negative value means that nothing is waiting, which keeps it distinct from 0 for a task
    // that is due or overdue.
    EXPECT_LT(scheduler.TimeUntilFirstDue().count(), 0);
    scheduler.ScheduleIn(250, Record("a"));
    scheduler.ScheduleIn(900, Record("b"));
    EXPECT_EQ(scheduler.TimeUntilFirstDue(), milliseconds(250));
    scheduler.Advance(milliseconds(300));
    EXPECT_EQ(scheduler.TimeUntilFirstDue(), SteadyDuration(0));
    // The earliest possible time minus the current time does not fit the duration type, so plain
    // subtraction could wrap to a large positive wait.
    scheduler.ScheduleAt(SteadyTime::min(), Record("long overdue"));
    EXPECT_EQ(scheduler.TimeUntilFirstDue(), SteadyDuration(0));
    // Adding the largest duration to the current time would also overflow; a wrapped due time
    // would lie in the past and make this task run below.
    scheduler.ScheduleAfter(SteadyDuration::max(), Record("never"));
    scheduler.RunAllDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"long overdue", "a"}));
}

// Counts its destructions; its destructor calls back into the scheduler like a holder would.
struct Holder {
    Holder(ipcam::CDelayedExecutor* scheduler, int* destroyed) : scheduler(scheduler), destroyed(destroyed) {}
    ipcam::CDelayedExecutor* scheduler;
    // Points at a counter owned by the test, which must still exist when the last reference to the
    // holder goes away.
    int* destroyed;
    int id = -1;
    ~Holder()
    {
        ++*destroyed;
        // Calls Cancel while Clear is still destroying the tasks, so Clear has to tolerate being
        // re-entered.
        scheduler->Cancel(id);
    }
};

TEST_F(DelayedExecutorTest, ClearDestroysTasksWithoutRunningThem)
{
    int destroyed = 0;
    auto holder = std::make_shared<Holder>(&scheduler, &destroyed);
    holder->id = scheduler.ScheduleIn(5, [holder, this] { ran.push_back("timed"); });
    scheduler.Post([holder, this] {
        ran.push_back("posted");
        return true;
    });
    // Drops the test's own reference, leaving the timed and the posted closure as the only owners.
    // A destroyed count of 1 therefore requires Clear to empty both queues.
    holder.reset();

    scheduler.Clear();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(scheduler.HasWaiting());
    EXPECT_FALSE(scheduler.RunPosted());
    scheduler.Advance(milliseconds(10));
    scheduler.RunAllDue();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(scheduler.ScheduleNow(Record("x")), 1);
}

TEST(DelayedExecutorInstance, IsOneSchedulerOnTheSteadyClock)
{
    ipcam::CDelayedExecutor& instance = ipcam::CDelayedExecutor::Instance();
    EXPECT_EQ(&instance, &ipcam::CDelayedExecutor::Instance());
    const SteadyTime before = instance.Now();
    // Two readings may be equal if the clock does not tick in between, so the check is not strict.
    EXPECT_LE(before, instance.Now());
}

}  // namespace
