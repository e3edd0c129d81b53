// The process-wide driver of every HTTP transfer: one libcurl multi handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/io/DescriptorSet.h"

namespace ipcam {

struct HttpExecutorStats {
    uint32_t active = 0;
    uint32_t maxActive = 0;
    uint32_t inUse = 0;
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t size = 0;
    uint32_t limit = 0;

    bool operator==(const HttpExecutorStats& o) const
    {
        return active == o.active && maxActive == o.maxActive && inUse == o.inUse && low == o.low &&
               high == o.high && size == o.size && limit == o.limit;
    }
    bool operator!=(const HttpExecutorStats& o) const { return !(*this == o); }
};

class IHttpRequestExecutor {
public:
    virtual ~IHttpRequestExecutor() = default;
    // Before the loop's wait: drives the transfers whose timer is due (the sets are not read).
    virtual bool Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) = 0;
    // The highest descriptor added, or -1.
    virtual int FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) = 0;
    // After the wait: drives the transfers whose sockets the sets hold as ready.
    virtual bool PerformReady(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) = 0;
    virtual void SetLimits(int initialSlots, unsigned limit) = 0;
    virtual void GetStats(HttpExecutorStats& stats) = 0;
    // The function that logs the executor's lines; set by the manager at Open.
    virtual void SetLogger(std::function<void(const std::string&)> logger) = 0;
};

// Makes the libcurl executor, whatever the name.
std::unique_ptr<IHttpRequestExecutor> CreateHttpRequestExecutor(const char* name);

}  // namespace ipcam
