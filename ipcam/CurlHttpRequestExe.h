// The libcurl request executor: one multi handle and a table of registered transfers whose ids
// are slot indexes plus 1. Finished transfers are completed through tasks posted to the scheduler.
// libcurl is driven through its socket interface: it names the sockets to watch and when its timer
// is due, so a pass drives only the transfers whose sockets are ready (PerformReady, after the
// loop's wait) or whose timer is due (Perform, before it).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ipcam/DelayedExecution.h"
#include "ipcam/HttpRequestExecutor.h"

namespace ipcam {

// Holds an easy handle; the last release calls curl_easy_cleanup.
using EasyHandle = std::shared_ptr<CURL>;
EasyHandle MakeEasyHandle();

class CCurlHttpRequestExe : public IHttpRequestExecutor {
public:
    using Completion = std::function<bool(CURLcode)>;

    static constexpr unsigned kInitialSlots = 64;
    static constexpr unsigned kGrowth = 16;
    static constexpr unsigned kDefaultLimit = 4096;

    explicit CCurlHttpRequestExe(IDelayedExecution& scheduler);
    CCurlHttpRequestExe(const CCurlHttpRequestExe&) = delete;
    CCurlHttpRequestExe& operator=(const CCurlHttpRequestExe&) = delete;
    // Forgets every request without completing it.
    ~CCurlHttpRequestExe() override;

    bool Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;
    int FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;
    bool PerformReady(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;
    void SetLimits(int initialSlots, unsigned limit) override;
    void GetStats(HttpExecutorStats& stats) override;
    void SetLogger(std::function<void(const std::string&)> logger) override;

    // The request id (1 and up), or -1 when the table is at its limit or libcurl refused the handle.
    int AddRequest(const EasyHandle& easy, Completion completion);
    // Forgets a request without completing it; unknown ids are ignored.
    void RemoveRequest(int id);
    // Completes the request that holds this handle; false when none does.
    bool OnDone(CURL* easy, CURLcode code);

private:
    struct Request;
    using MultiHandle = std::shared_ptr<CURLM>;

    bool Complete(size_t slot, CURLcode code);
    void Forget(size_t slot);
    bool MakeMultiHandle();
    // One curl_multi_socket_action call (a ready socket, or CURL_SOCKET_TIMEOUT); false on an error.
    bool SocketAction(curl_socket_t socket, int mask);
    // Posts a completion for every transfer that libcurl reports done.
    void PostFinished();
    static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int OnTimer(CURLM* multi, long timeoutMs, void* self);

    IDelayedExecution& m_scheduler;
    std::function<void(const std::string&)> m_log;
    MultiHandle m_multi;
    std::vector<std::shared_ptr<Request>> m_table;
    unsigned m_initialSlots = kInitialSlots;
    unsigned m_limit = kDefaultLimit;
    uint32_t m_active = 0;
    uint32_t m_maxActive = 0;
    // While curl_multi_perform runs, removed requests wait here: libcurl refuses to let a handle
    // go from inside its own callbacks.
    bool m_inPerform = false;
    std::vector<std::shared_ptr<Request>> m_removedInPerform;
    // What libcurl wants watched: socket -> CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT.
    std::map<curl_socket_t, int> m_sockets;
    // When libcurl's timer is due (steady clock, milliseconds), -1 while it has none.
    int64_t m_timerDueMs = -1;
};

}  // namespace ipcam
