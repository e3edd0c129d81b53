/*
 * Collects streamed text in a buffer and passes it to a log callback line by line, without the
 * line feeds. Each output operator and logLine ends up in append, which does the splitting. A new
 * environment copies the process-wide default callback under a mutex; the text buffer and the
 * environment's own callback have no lock.
 */
#include "platform/rtsp/UsageEnvironment.h"

#include <mutex>

namespace {

std::mutex& DefaultLogMutex()
{
    static std::mutex m;
    return m;
}

// Built on first use, so it works during static initialization too; callers hold DefaultLogMutex.
UsageEnvironment::LogCallback& DefaultLog()
{
    static UsageEnvironment::LogCallback callback;
    return callback;
}

}  // namespace

void UsageEnvironment::setDefaultLogCallback(LogCallback callback)
{
    std::lock_guard<std::mutex> lock(DefaultLogMutex());
    DefaultLog() = std::move(callback);
}

UsageEnvironment::UsageEnvironment(TaskScheduler& scheduler) : scheduler_(scheduler)
{
    std::lock_guard<std::mutex> lock(DefaultLogMutex());
    log_ = DefaultLog();
}

UsageEnvironment::~UsageEnvironment()
{
    *alive_ = false;
    // An unfinished last line is still logged.
    if (!partial_.empty() && log_) log_(partial_);
}

void UsageEnvironment::reclaim()
{
    // The destructor is protected, so this is how owners delete the environment, which must come
    // from new.
    delete this;
}

void UsageEnvironment::append(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            partial_.append(text, start, std::string::npos);
            // A text that never ends its line stays bounded.
            if (partial_.size() > 4096) {
                if (log_) log_(partial_);
                partial_.clear();
            }
            return;
        }
        // With "ab" pending, "c\nd" logs "abc" and keeps "d" for the next call.
        partial_.append(text, start, nl - start);
        if (log_) log_(partial_);
        partial_.clear();
        start = nl + 1;
    }
}

void UsageEnvironment::logLine(const std::string& line)
{
    append(line);
    // Testing for empty first keeps back() valid; an empty line just ends whatever text is
    // pending.
    if (line.empty() || line.back() != '\n') append("\n");
}

UsageEnvironment& UsageEnvironment::operator<<(const char* text)
{
    append(text ? text : "(null)");
    return *this;
}
UsageEnvironment& UsageEnvironment::operator<<(const std::string& text)
{
    append(text);
    return *this;
}
UsageEnvironment& UsageEnvironment::operator<<(int value) { return *this << std::to_string(value); }
UsageEnvironment& UsageEnvironment::operator<<(unsigned value) { return *this << std::to_string(value); }
UsageEnvironment& UsageEnvironment::operator<<(long value) { return *this << std::to_string(value); }
UsageEnvironment& UsageEnvironment::operator<<(unsigned long value) { return *this << std::to_string(value); }
UsageEnvironment& UsageEnvironment::operator<<(long long value) { return *this << std::to_string(value); }
UsageEnvironment& UsageEnvironment::operator<<(unsigned long long value)
{
    return *this << std::to_string(value);
}
// std::to_string prints six decimals: 0.5 becomes "0.500000".
UsageEnvironment& UsageEnvironment::operator<<(double value) { return *this << std::to_string(value); }

BasicUsageEnvironment* BasicUsageEnvironment::createNew(TaskScheduler& scheduler)
{
    return new BasicUsageEnvironment(scheduler);
}
