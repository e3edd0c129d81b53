// The event-loop interface that every media object is driven by: socket handlers, delayed
// tasks and event triggers. Implemented by FdSetTaskScheduler.
#pragma once

#include <cstdint>

using TaskFunc = void(void* clientData);
using BackgroundHandlerProc = void(void* clientData, int mask);
using TaskToken = void*;
using EventTriggerId = uint32_t;

// Condition bits of a socket handler.
constexpr int SOCKET_READABLE = 1 << 1;
constexpr int SOCKET_WRITABLE = 1 << 2;
constexpr int SOCKET_EXCEPTION = 1 << 3;

class TaskScheduler {
public:
    virtual ~TaskScheduler() = default;

    // Runs proc(clientData) once, after at least the given delay. The token identifies the task
    // until it runs or is unscheduled.
    virtual TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) = 0;
    // Cancels a task not yet run and clears the token; a null token is ignored.
    virtual void unscheduleDelayedTask(TaskToken& prevTask) = 0;

    // Registers (or, with conditionSet 0 or a null handler, removes) the handler of a socket.
    // Returns false, registering nothing, for a descriptor that a descriptor set cannot hold.
    virtual bool setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handlerProc,
                                       void* clientData) = 0;
    void disableBackgroundHandling(int socketNum) { setBackgroundHandling(socketNum, 0, nullptr, nullptr); }
    bool turnOnBackgroundReadHandling(int socketNum, BackgroundHandlerProc* handlerProc, void* clientData)
    {
        return setBackgroundHandling(socketNum, SOCKET_READABLE, handlerProc, clientData);
    }
    void turnOffBackgroundReadHandling(int socketNum) { disableBackgroundHandling(socketNum); }

    // Event triggers: triggerEvent marks the event; its handler runs in the next perform.
    // createEventTrigger returns 0 when no trigger is free.
    virtual EventTriggerId createEventTrigger(TaskFunc* eventHandlerProc) = 0;
    virtual void deleteEventTrigger(EventTriggerId eventTriggerId) = 0;
    virtual void triggerEvent(EventTriggerId eventTriggerId, void* clientData = nullptr) = 0;
};
