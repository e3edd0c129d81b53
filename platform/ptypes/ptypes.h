// The message queue, clock and sleep services the plug-in takes from the ptypes library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace pt {

using datetime = int64_t;  // milliseconds since 0001-01-01T00:00:00

// Milliseconds between 0001-01-01 and the Unix epoch.
constexpr datetime kUnixEpoch = 62135596800000LL;

class message {
public:
    int id;
    intptr_t param;
    explicit message(int id, intptr_t param = 0) : id(id), param(param) {}
    virtual ~message() = default;
};

class jobqueue {
public:
    explicit jobqueue(int limit);
    virtual ~jobqueue();
    jobqueue(const jobqueue&) = delete;
    jobqueue& operator=(const jobqueue&) = delete;

    // Appends a message and takes ownership of it; blocks while the queue holds its limit
    // (timeout -1 waits without limit). Returns false, deleting the message, once the queue
    // is shut down or the timeout runs out.
    bool post(message* msg, int timeoutMs = -1);
    // Messages waiting now.
    int get_count() const;
    int get_limit() const { return limit; }
    // Wakes every blocked post and refuses later ones.
    void shutdown();
    bool is_shut_down() const;
    // Readable from a post until clear_wake: a loop waits on it beside its other descriptors
    // (-1 when the system gave none).
    int wake_descriptor() const { return wakefd; }
    // Makes it readable as a post does.
    void wake();
    void clear_wake();

protected:
    // Takes the oldest message, or null when the queue is empty.
    message* take();

private:
    const int limit;
    mutable std::mutex lock;
    std::condition_variable notFull;
    std::deque<message*> queue;
    bool closed = false;
    int wakefd = -1;
    // Set after each write to wakefd: clear_wake reads it only when a wake may be pending.
    std::atomic<bool> woken{false};
};

class msgqueue : public jobqueue {
public:
    explicit msgqueue(int limit);
    ~msgqueue() override;

    // Hands every queued message, oldest first, to msghandler until the queue is empty,
    // deleting each after its handler returns (or throws).
    void processmsgs();

protected:
    virtual void msghandler(message& msg) = 0;
    // Base handler for ids the override does not take.
    void defhandler(message& msg);
};

// Current time in milliseconds since 0001-01-01; UTC when utc is true, local time otherwise.
datetime now(bool utc = true);
// Unix seconds on the same scale.
datetime utodatetime(int64_t unixSeconds);
// A time of day on the same scale.
datetime encodetime(int hour, int minute, int second, int millisecond = 0);
// True when the value is a valid date-time (0001-01-01 to 9999-12-31).
bool isvalid(datetime value);
void psleep(unsigned milliseconds);

}  // namespace pt
