// The scheduler behind IDelayedExecution: a waiting set ordered by due time and scheduling
// order, small reusable ids, and a list of posted tasks. No lock: the loop thread drives it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "ipcam/DelayedExecution.h"

namespace ipcam {

class CDelayedExecutor : public IDelayedExecution {
public:
    static constexpr unsigned kInitialLimit = 1024;

    // The process-wide scheduler, made on first use.
    static CDelayedExecutor& Instance();

    CDelayedExecutor() = default;
    CDelayedExecutor(const CDelayedExecutor&) = delete;
    CDelayedExecutor& operator=(const CDelayedExecutor&) = delete;
    ~CDelayedExecutor() override;

    void SetLimit(unsigned unused, unsigned limit) override;
    int ScheduleIn(uint32_t milliseconds, Task task) override;
    int ScheduleNow(Task task) override;
    int ScheduleAfter(SteadyDuration delay, Task task) override;
    int ScheduleAt(SteadyTime due, Task task) override;
    void RunFirstDue() override;
    void RunAllDue() override;
    void Cancel(int id) override;
    SteadyTime Now() override;
    SchedulerStats GetStats() override;
    bool HasWaiting() override;
    void Post(PostedTask task) override;
    bool RunPosted() override;
    SteadyDuration TimeUntilFirstDue() override;
    void Clear() override;

private:
    // Due time, then sequence number: equal due times keep scheduling order.
    using Key = std::pair<SteadyTime, uint64_t>;
    struct Waiting {
        int id;
        Task task;
    };
    using WaitingSet = std::map<Key, Waiting>;

    int Insert(SteadyTime due, Task task);
    int TakeId();
    // Takes the task out of the set, runs it, then counts it and releases its id, also when
    // it throws.
    void RunOne(WaitingSet::iterator it);

    WaitingSet waiting_;
    int nextId_ = 1;
    std::deque<int> released_;
    uint64_t sequence_ = 0;
    SchedulerStats stats_{0, 0, 0, kInitialLimit, 0, 0};
    std::vector<PostedTask> posted_;
};

}  // namespace ipcam
