// Base of every media object made in an environment (clients, sessions, sources). Objects are
// made by their createNew factories and ended with Medium::close.
#pragma once

#include "platform/rtsp/UsageEnvironment.h"

class Medium {
public:
    static void close(Medium* medium);

    UsageEnvironment& envir() const { return env_; }

protected:
    explicit Medium(UsageEnvironment& env) : env_(env) {}
    virtual ~Medium() = default;
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

private:
    UsageEnvironment& env_;
};
