/*
 * Runs socket handlers, delayed tasks and triggered events inside a loop that belongs to the
 * caller. Each round the caller collects descriptors with fdset, waits on them, and passes the
 * ready sets to perform, which runs handlers first, then due tasks, then events. Work that is due
 * without any socket being ready is signalled through an eventfd added to the read set, so the
 * wait ends at once. The state is not locked, so calls must come from the thread that runs the
 * loop.
 */
#include "platform/rtsp/FdSetTaskScheduler.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/rtsp/Clock.h"

FdSetTaskScheduler* FdSetTaskScheduler::createNew()
{
    return new FdSetTaskScheduler();
}

// Only the scheduler's own eventfd is closed; watched sockets stay with whoever registered them.
FdSetTaskScheduler::~FdSetTaskScheduler()
{
    if (wakeFd_ >= 0) close(wakeFd_);
}

int FdSetTaskScheduler::fdset(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptSet)
{
    int highest = -1;
    for (const auto& [fd, h] : handlers_) {
        bool added = false;
        if ((h.conditions & SOCKET_READABLE) && readSet) readSet->Set(fd), added = true;
        if ((h.conditions & SOCKET_WRITABLE) && writeSet) writeSet->Set(fd), added = true;
        if ((h.conditions & SOCKET_EXCEPTION) && exceptSet) exceptSet->Set(fd), added = true;
        if (added && fd > highest) highest = fd;
    }
    if (workIsDue() && readSet && ensureWakeDescriptor()) {
        // The eventfd stays readable until perform drains it, so repeated fdset calls need only
        // one write.
        if (!wakeArmed_) {
            uint64_t one = 1;
            if (write(wakeFd_, &one, sizeof one) == sizeof one) wakeArmed_ = true;
        }
        readSet->Set(wakeFd_);
        if (wakeFd_ > highest) highest = wakeFd_;
    }
    return highest;
}

void FdSetTaskScheduler::perform(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptSet)
{
    // Handlers may add or remove handlers (their own included): take the ready list first and
    // check each entry again before running it.
    struct Ready {
        int fd;
        int mask;
    };
    std::vector<Ready> ready;
    for (const auto& [fd, h] : handlers_) {
        int mask = 0;
        if ((h.conditions & SOCKET_READABLE) && readSet && readSet->IsSet(fd)) mask |= SOCKET_READABLE;
        if ((h.conditions & SOCKET_WRITABLE) && writeSet && writeSet->IsSet(fd)) mask |= SOCKET_WRITABLE;
        if ((h.conditions & SOCKET_EXCEPTION) && exceptSet && exceptSet->IsSet(fd)) mask |= SOCKET_EXCEPTION;
        if (mask) ready.push_back({fd, mask});
    }
    for (const Ready& r : ready) {
        // An earlier handler in this pass may have removed this socket or narrowed its conditions.
        // The mask is cut to what is still wanted, and an empty one skips the call.
        auto it = handlers_.find(r.fd);
        if (it == handlers_.end()) continue;
        int mask = r.mask & it->second.conditions;
        if (!mask || !it->second.proc) continue;
        // A copy, because the handler may erase or replace its own map entry while it runs.
        Handler h = it->second;
        h.proc(h.clientData, mask);
    }
    drainWakeDescriptor();
    runDueTasks();
    runTriggeredEvents();
}

void FdSetTaskScheduler::runDueTasks()
{
    if (tasks_.empty()) return;
    // Only tasks due when this pass began run now; a task scheduled meanwhile with no delay waits
    // for the next pass, so a task that reschedules itself cannot hold the loop.
    const int64_t now = rtspclock::MonotonicUs();
    // Ids at or above this one were given out during the pass. If task 7 reschedules itself
    // without delay as id 8, and lastId is 8, the loop stops there. New tasks sort behind the
    // older due ones, so stopping skips none of those.
    const uint64_t lastId = nextTaskId_;
    while (!tasks_.empty()) {
        auto it = tasks_.begin();
        if (it->first.first > now || it->second.id >= lastId) break;
        // Removed before it runs, so the task may change the map freely, and unscheduling its own
        // token finds nothing.
        DelayedTask task = it->second;
        tasks_.erase(it);
        task.proc(task.clientData);
    }
}

void FdSetTaskScheduler::runTriggeredEvents()
{
    if (pendingTriggers_ == 0) return;
    for (unsigned i = 0; i < kMaxTriggers; ++i) {
        Trigger& t = triggers_[i];
        if (!t.pending || !t.proc) continue;
        // Cleared before the call so that a handler can trigger its own event again; that one then
        // runs in the next pass.
        t.pending = false;
        pendingTriggers_ &= ~(EventTriggerId(1) << i);
        t.proc(t.clientData);
    }
}

bool FdSetTaskScheduler::workIsDue() const
{
    // With no task the wait is -1, not 0, so an empty queue does not count as due work.
    return pendingTriggers_ != 0 || microsecondsToNextTask() == 0;
}

int64_t FdSetTaskScheduler::microsecondsToNextTask() const
{
    if (tasks_.empty()) return -1;
    int64_t wait = tasks_.begin()->first.first - rtspclock::MonotonicUs();
    return wait > 0 ? wait : 0;
}

bool FdSetTaskScheduler::ensureWakeDescriptor()
{
    if (wakeFd_ >= 0) return true;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return false;
    wakeFd_ = fd;
    return true;
}

void FdSetTaskScheduler::drainWakeDescriptor()
{
    if (wakeFd_ < 0 || !wakeArmed_) return;
    uint64_t value = 0;
    if (read(wakeFd_, &value, sizeof value) < 0) {
        // EAGAIN: nothing written; the flag below is what matters
    }
    // If work is still due afterwards, the next fdset call sees the cleared flag and writes again.
    wakeArmed_ = false;
}

TaskToken FdSetTaskScheduler::scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData)
{
    if (!proc) return nullptr;
    if (microseconds < 0) microseconds = 0;
    DelayedTask task{rtspclock::MonotonicUs() + microseconds, nextTaskId_++, proc, clientData};
    tasks_.emplace(std::make_pair(task.dueUs, task.id), task);
    // The token is the id itself, not an address to follow. Ids start at 1, so a null token can
    // mean "no task".
    return reinterpret_cast<TaskToken>(static_cast<uintptr_t>(task.id));
}

void FdSetTaskScheduler::unscheduleDelayedTask(TaskToken& prevTask)
{
    if (!prevTask) return;
    const uint64_t id = reinterpret_cast<uintptr_t>(prevTask);
    prevTask = nullptr;
    // The map is ordered by due time, which the token does not hold, hence the linear search. A
    // task that has already run is not found, and nothing happens.
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->second.id == id) {
            tasks_.erase(it);
            return;
        }
    }
}

bool FdSetTaskScheduler::setBackgroundHandling(int socketNum, int conditionSet,
                                               BackgroundHandlerProc* handlerProc, void* clientData)
{
    if (socketNum < 0) return false;
    // Either an empty condition set or a null handler stops the watching; otherwise the new entry
    // replaces the socket's previous one.
    if (conditionSet == 0 || !handlerProc) {
        handlers_.erase(socketNum);
        return true;
    }
    handlers_[socketNum] = Handler{conditionSet, handlerProc, clientData};
    return true;
}

EventTriggerId FdSetTaskScheduler::createEventTrigger(TaskFunc* eventHandlerProc)
{
    if (!eventHandlerProc) return 0;
    for (unsigned i = 0; i < kMaxTriggers; ++i) {
        if (!triggers_[i].proc) {
            triggers_[i] = Trigger{eventHandlerProc, nullptr, false};
            // The id is the slot's bit, so slot 3 gives 8, and 0 is left to mean failure.
            return EventTriggerId(1) << i;
        }
    }
    return 0;
}

void FdSetTaskScheduler::deleteEventTrigger(EventTriggerId eventTriggerId)
{
    for (unsigned i = 0; i < kMaxTriggers; ++i)
        if (eventTriggerId & (EventTriggerId(1) << i)) {
            // This drops a pending event and frees the slot for the next createEventTrigger, so
            // the old id must not be used again.
            triggers_[i] = Trigger{};
            pendingTriggers_ &= ~(EventTriggerId(1) << i);
        }
}

void FdSetTaskScheduler::triggerEvent(EventTriggerId eventTriggerId, void* clientData)
{
    for (unsigned i = 0; i < kMaxTriggers; ++i) {
        if ((eventTriggerId & (EventTriggerId(1) << i)) && triggers_[i].proc) {
            // Events are not queued: triggering twice before a pass runs the handler once, with
            // the later clientData.
            triggers_[i].clientData = clientData;
            triggers_[i].pending = true;
            pendingTriggers_ |= EventTriggerId(1) << i;
        }
    }
}
