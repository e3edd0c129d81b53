// The environment every media object is made in: its task scheduler and a text output whose
// complete lines go to a log callback (never to stderr).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/rtsp/TaskScheduler.h"

class UsageEnvironment {
public:
    using LogCallback = std::function<void(const std::string& line)>;

    // The callback that environments made from now on start with; empty drops the text.
    static void setDefaultLogCallback(LogCallback callback);

    TaskScheduler& taskScheduler() const { return scheduler_; }
    void setLogCallback(LogCallback callback) { log_ = std::move(callback); }

    // Deletes the environment; the scheduler is the owner's to delete.
    void reclaim();
    // False once the environment is gone: objects that may outlive it (a shared transport) check
    // it before they touch the scheduler.
    std::shared_ptr<const bool> lifetimeToken() const { return alive_; }

    UsageEnvironment& operator<<(const char* text);
    UsageEnvironment& operator<<(const std::string& text);
    UsageEnvironment& operator<<(int value);
    UsageEnvironment& operator<<(unsigned value);
    UsageEnvironment& operator<<(long value);
    UsageEnvironment& operator<<(unsigned long value);
    UsageEnvironment& operator<<(long long value);
    UsageEnvironment& operator<<(unsigned long long value);
    UsageEnvironment& operator<<(double value);

    // Writes one whole line (a line feed is added when missing).
    void logLine(const std::string& line);

protected:
    explicit UsageEnvironment(TaskScheduler& scheduler);
    virtual ~UsageEnvironment();

private:
    void append(const std::string& text);

    TaskScheduler& scheduler_;
    LogCallback log_;
    std::string partial_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class BasicUsageEnvironment : public UsageEnvironment {
public:
    static BasicUsageEnvironment* createNew(TaskScheduler& scheduler);

private:
    explicit BasicUsageEnvironment(TaskScheduler& scheduler) : UsageEnvironment(scheduler) {}
};
