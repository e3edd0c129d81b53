// The process-wide delayed-task scheduler: timed tasks with ids, and posted tasks run once on
// the next loop pass. It owns no thread; the I/O service loop drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace ipcam {

using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;
using SteadyDuration = std::chrono::nanoseconds;
using Task = std::function<void()>;
using PostedTask = std::function<bool()>;

struct SchedulerStats {
    uint32_t waiting = 0;
    uint32_t canceled = 0;
    uint32_t max = 0;
    uint32_t limit = 0;
    uint32_t queued = 0;
    uint32_t performed = 0;

    bool operator==(const SchedulerStats& o) const
    {
        return waiting == o.waiting && canceled == o.canceled && max == o.max && limit == o.limit &&
               queued == o.queued && performed == o.performed;
    }
    bool operator!=(const SchedulerStats& o) const { return !(*this == o); }
};

class IDelayedExecution {
public:
    // The second value becomes the limit of waiting tasks; the first is not used.
    virtual void SetLimit(unsigned unused, unsigned limit) = 0;
    // Each returns the task's id, or -1 when the waiting set is at its limit.
    virtual int ScheduleIn(uint32_t milliseconds, Task task) = 0;
    virtual int ScheduleNow(Task task) = 0;
    virtual int ScheduleAfter(SteadyDuration delay, Task task) = 0;
    virtual int ScheduleAt(SteadyTime due, Task task) = 0;
    virtual void RunFirstDue() = 0;
    virtual void RunAllDue() = 0;
    virtual void Cancel(int id) = 0;
    virtual SteadyTime Now() = 0;
    // Reading resets canceled, queued and performed.
    virtual SchedulerStats GetStats() = 0;
    virtual bool HasWaiting() = 0;
    virtual void Post(PostedTask task) = 0;
    // True when a posted task returned true.
    virtual bool RunPosted() = 0;
    virtual ~IDelayedExecution() = default;

    // Time until the first waiting task is due (0 when overdue); negative when none waits.
    virtual SteadyDuration TimeUntilFirstDue() = 0;
    // Destroys every waiting and posted task without running it.
    virtual void Clear() = 0;
};

// Thrown by callers (the request runner) when the scheduler refused a task.
class ScheduledTaskLimitReached : public std::runtime_error {
public:
    explicit ScheduledTaskLimitReached(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace ipcam
