/*
 * Runs callbacks at their due times, plus a separate list of posted ones, and only when the caller
 * drives it through RunFirstDue, RunAllDue or RunPosted. The Schedule methods turn their argument
 * into an absolute due time and meet in Insert, which returns the id that Cancel accepts while the
 * task waits. Callbacks may call back into the scheduler, so an entry leaves its container before
 * its code runs or is destroyed.
 */
#include "ipcam/DelayedExecutor.h"

#include <algorithm>
#include <boost/function/function_base.hpp>
#include <iterator>
#include <limits>

namespace ipcam {
namespace {

using Rep = SteadyDuration::rep;

// Addition overflows only when both operands have the same sign, so the sign of b tells which end
// was passed: the maximum plus 1 stays the maximum.
Rep SaturatingAdd(Rep a, Rep b)
{
    Rep sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
}

Rep SaturatingSub(Rep a, Rep b)
{
    Rep difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
}

SteadyTime Later(SteadyTime from, SteadyDuration delay)
{
    return SteadyTime(SteadyDuration(SaturatingAdd(from.time_since_epoch().count(), delay.count())));
}

}  // namespace

CDelayedExecutor& CDelayedExecutor::Instance()
{
    static CDelayedExecutor instance;
    return instance;
}

CDelayedExecutor::~CDelayedExecutor() { Clear(); }

void CDelayedExecutor::SetLimit(unsigned /*unused*/, unsigned limit) { stats_.limit = limit; }

int CDelayedExecutor::ScheduleIn(uint32_t milliseconds, Task task)
{
    // The cast comes first so that the product is formed in Rep: 5000 ms gives 5000000000, too
    // much for 32 bits.
    const SteadyDuration delay(static_cast<Rep>(milliseconds) * 1000000);
    return Insert(Later(Now(), delay), std::move(task));
}

int CDelayedExecutor::ScheduleNow(Task task) { return Insert(Now(), std::move(task)); }

int CDelayedExecutor::ScheduleAfter(SteadyDuration delay, Task task)
{
    return Insert(Later(Now(), delay), std::move(task));
}

int CDelayedExecutor::ScheduleAt(SteadyTime due, Task task) { return Insert(due, std::move(task)); }

int CDelayedExecutor::Insert(SteadyTime due, Task task)
{
    // Only waiting tasks count, neither the running one nor posted ones. Valid ids start at 1, so
    // -1 cannot be taken for one.
    if (stats_.limit <= waiting_.size()) return -1;
    const int id = TakeId();
    waiting_.emplace(Key(due, sequence_++), Waiting{id, std::move(task)});
    ++stats_.queued;
    stats_.max = std::max<uint32_t>(stats_.max, static_cast<uint32_t>(waiting_.size()));
    return id;
}

int CDelayedExecutor::TakeId()
{
    // Oldest released id first: with 1 to 3 handed out and 2, then 1 released, the next are 2, 1
    // and 4. A holder must forget its id once the task has run, or a Cancel may hit a later task.
    if (released_.empty()) return nextId_++;
    const int id = released_.front();
    released_.pop_front();
    return id;
}

void CDelayedExecutor::RunOne(WaitingSet::iterator it)
{
    // Out of the set before it runs: the task may cancel itself or others, schedule, or throw.
    auto node = waiting_.extract(it);
    Waiting& entry = node.mapped();
    try {
        if (!entry.task) throw boost::bad_function_call();
        entry.task();
    } catch (...) {
        ++stats_.performed;
        released_.push_back(entry.id);
        throw;
    }
    ++stats_.performed;
    // Released only after the run, so nothing the task schedules can share its id.
    released_.push_back(entry.id);
}

void CDelayedExecutor::RunFirstDue()
{
    const SteadyTime now = Now();
    if (!waiting_.empty() && waiting_.begin()->first.first <= now) RunOne(waiting_.begin());
}

void CDelayedExecutor::RunAllDue()
{
    const SteadyTime now = Now();
    // Tasks scheduled by the tasks of this walk wait for the next one, so a task that schedules
    // itself at once cannot keep the walk going.
    const uint64_t end = sequence_;
    auto it = waiting_.begin();
    while (it != waiting_.end() && it->first.first <= now) {
        if (it->first.second >= end) {
            ++it;
            continue;
        }
        // The key is copied because the task may cancel its neighbours or clear the set;
        // upper_bound finds the next entry without relying on an old iterator.
        const Key visited = it->first;
        RunOne(it);
        it = waiting_.upper_bound(visited);
    }
}

void CDelayedExecutor::Cancel(int id)
{
    // The set is ordered by due time, so finding an id takes a linear search; an unknown id
    // changes nothing.
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [id](const WaitingSet::value_type& entry) { return entry.second.id == id; });
    if (it == waiting_.end()) return;
    auto node = waiting_.extract(it);
    released_.push_back(id);
    ++stats_.canceled;
    // The task's function is destroyed here, with the set already consistent.
}

SteadyTime CDelayedExecutor::Now()
{
    return std::chrono::time_point_cast<SteadyDuration>(std::chrono::steady_clock::now());
}

SchedulerStats CDelayedExecutor::GetStats()
{
    stats_.waiting = static_cast<uint32_t>(waiting_.size());
    const SchedulerStats read = stats_;
    stats_.canceled = 0;
    stats_.queued = 0;
    stats_.performed = 0;
    return read;
}

bool CDelayedExecutor::HasWaiting() { return !waiting_.empty(); }

void CDelayedExecutor::Post(PostedTask task) { posted_.push_back(std::move(task)); }

bool CDelayedExecutor::RunPosted()
{
    if (posted_.empty()) return false;
    std::vector<PostedTask> tasks;
    // A task that posts another adds to the emptied posted_, so the new one runs at the next call.
    tasks.swap(posted_);
    bool changed = false;
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        try {
            if (!*it) throw boost::bad_function_call();
            changed = (*it)() || changed;
        } catch (...) {
            // The tasks after the failed one still run, at the next call, before newer ones.
            posted_.insert(posted_.begin(), std::make_move_iterator(std::next(it)),
                           std::make_move_iterator(tasks.end()));
            throw;
        }
    }
    return changed;
}

SteadyDuration CDelayedExecutor::TimeUntilFirstDue()
{
    if (waiting_.empty()) return SteadyDuration(-1);
    const Rep due = waiting_.begin()->first.first.time_since_epoch().count();
    const Rep left = SaturatingSub(due, Now().time_since_epoch().count());
    // An overdue task gives 0, as -1 means that nothing waits: due 500 at time 800 is -300, hence
    // 0.
    return SteadyDuration(std::max<Rep>(left, 0));
}

void CDelayedExecutor::Clear()
{
    // Swapped out first: a task's destructor may call back into the scheduler.
    WaitingSet waiting;
    waiting.swap(waiting_);
    std::vector<PostedTask> posted;
    posted.swap(posted_);
    // Ids go back for reuse before the tasks are destroyed at the end of the function; the
    // canceled count is not raised.
    for (const auto& entry : waiting) released_.push_back(entry.second.id);
}

}  // namespace ipcam
