// A task scheduler that never blocks: the owner's loop asks it for its descriptors
// (fdset) and hands it the ready ones (perform). No thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/TaskScheduler.h"

class FdSetTaskScheduler : public TaskScheduler {
public:
    static FdSetTaskScheduler* createNew();
    ~FdSetTaskScheduler() override;

    // Adds every watched socket to the three sets; returns the highest descriptor added, or -1.
    int fdset(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptSet);
    // Runs the handlers of the ready sockets, then every due delayed task and triggered event.
    void perform(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptSet);

    TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) override;
    void unscheduleDelayedTask(TaskToken& prevTask) override;
    bool setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handlerProc,
                               void* clientData) override;
    EventTriggerId createEventTrigger(TaskFunc* eventHandlerProc) override;
    void deleteEventTrigger(EventTriggerId eventTriggerId) override;
    void triggerEvent(EventTriggerId eventTriggerId, void* clientData = nullptr) override;

    // Microseconds until the next delayed task is due (0 when one is due now), -1 when none.
    int64_t microsecondsToNextTask() const;
    size_t handlerCount() const { return handlers_.size(); }

private:
    FdSetTaskScheduler() = default;

    struct Handler {
        int conditions = 0;
        BackgroundHandlerProc* proc = nullptr;
        void* clientData = nullptr;
    };
    struct DelayedTask {
        int64_t dueUs = 0;
        uint64_t id = 0;
        TaskFunc* proc = nullptr;
        void* clientData = nullptr;
    };
    struct Trigger {
        TaskFunc* proc = nullptr;
        void* clientData = nullptr;
        bool pending = false;
    };
    static constexpr unsigned kMaxTriggers = 32;

    void runDueTasks();
    void runTriggeredEvents();
    bool workIsDue() const;
    bool ensureWakeDescriptor();
    void drainWakeDescriptor();

    std::map<int, Handler> handlers_;
    // Delayed tasks by (due time, id): the id breaks ties in scheduling order.
    std::map<std::pair<int64_t, uint64_t>, DelayedTask> tasks_;
    uint64_t nextTaskId_ = 1;
    Trigger triggers_[kMaxTriggers];
    // One bit per trigger whose event is pending, so a pass with none looks at none.
    EventTriggerId pendingTriggers_ = 0;
    // Made on first need: readable while a trigger or a task is due, so that the owner's wait
    // returns at once instead of waiting for its timeout.
    int wakeFd_ = -1;
    bool wakeArmed_ = false;
};
