#include "ipcam/CurlHttpRequestExe.h"

#include <sys/select.h>

#include <algorithm>
#include <exception>

#include "ipcam/DelayedExecutor.h"

namespace ipcam {

// libcurl's global state is set up by the manager.
EasyHandle MakeEasyHandle()
{
    return EasyHandle(curl_easy_init(), [](CURL* easy) {
        if (easy) curl_easy_cleanup(easy);
    });
}

struct CCurlHttpRequestExe::Request {
    Request(EasyHandle easy, MultiHandle multi, Completion completion)
        : easy(std::move(easy)), multi(std::move(multi)), completion(std::move(completion))
    {
        added = this->easy && this->multi && curl_multi_add_handle(this->multi.get(), this->easy.get()) == CURLM_OK;
    }
    ~Request()
    {
        if (added) curl_multi_remove_handle(multi.get(), easy.get());
    }

    EasyHandle easy;
    MultiHandle multi;
    Completion completion;
    bool added = false;
};

CCurlHttpRequestExe::CCurlHttpRequestExe(IDelayedExecution& scheduler) : m_scheduler(scheduler) {}

CCurlHttpRequestExe::~CCurlHttpRequestExe()
{
    m_removedInPerform.clear();
    m_table.clear();
    m_multi.reset();
    m_log = nullptr;
}

int CCurlHttpRequestExe::AddRequest(const EasyHandle& easy, Completion completion)
{
    if (!m_multi) {
        CURLM* multi = curl_multi_init();
        if (!multi) return -1;
        m_multi = MultiHandle(multi, [](CURLM* m) { curl_multi_cleanup(m); });
    }
    if (m_table.empty() && m_initialSlots != 0) m_table.resize(std::min(m_initialSlots, m_limit));

    auto slot = std::find(m_table.begin(), m_table.end(), nullptr);
    size_t index = static_cast<size_t>(slot - m_table.begin());
    if (slot == m_table.end()) {
        if (m_table.size() >= m_limit) return -1;
        m_table.resize(m_table.size() + std::min<size_t>(kGrowth, m_limit - m_table.size()));
    }

    auto request = std::make_shared<Request>(easy, m_multi, std::move(completion));
    if (!request->added) return -1;
    m_table[index] = std::move(request);
    m_maxActive = std::max(++m_active, m_maxActive);
    return static_cast<int>(index + 1);
}

void CCurlHttpRequestExe::Forget(size_t slot)
{
    std::shared_ptr<Request> request = std::move(m_table[slot]);
    m_table[slot] = nullptr;
    --m_active;
    if (m_inPerform) m_removedInPerform.push_back(std::move(request));
}

void CCurlHttpRequestExe::RemoveRequest(int id)
{
    if (id < 1 || static_cast<size_t>(id) > m_table.size() || !m_table[id - 1]) return;
    Forget(static_cast<size_t>(id - 1));
}

bool CCurlHttpRequestExe::Perform(DescriptorSet*, DescriptorSet*, DescriptorSet*)
{
    if (!m_multi || m_active == 0) return false;

    int running = 0;
    m_inPerform = true;
    CURLMcode result = curl_multi_perform(m_multi.get(), &running);
    m_inPerform = false;
    m_removedInPerform.clear();
    if (result != CURLM_OK) return false;

    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = std::find_if(m_table.begin(), m_table.end(), [&](const std::shared_ptr<Request>& r) {
            return r && r->easy.get() == message->easy_handle;
        });
        if (it == m_table.end()) continue;
        // The record, not the handle's address, names the transfer: a handle freed and made again
        // at the same address before this task runs must not receive this result.
        std::weak_ptr<Request> weak = *it;
        const CURLcode code = message->data.result;
        m_scheduler.Post([this, weak, code] {
            if (weak.expired()) return false;
            auto slot = std::find(m_table.begin(), m_table.end(), weak.lock());
            if (slot == m_table.end()) return false;
            return Complete(static_cast<size_t>(slot - m_table.begin()), code);
        });
    }
    return false;
}

bool CCurlHttpRequestExe::PerformReady(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    return Perform(read, write, except);
}

int CCurlHttpRequestExe::FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    if (!m_multi || m_active == 0) return -1;
    // libcurl leaves out descriptors at or above FD_SETSIZE; such transfers move on the loop's timeout.
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    int highest = -1;
    if (curl_multi_fdset(m_multi.get(), &r, &w, &e, &highest) != CURLM_OK) return -1;
    for (int fd = 0; fd <= highest; ++fd) {
        if (read && FD_ISSET(fd, &r)) read->Set(fd);
        if (write && FD_ISSET(fd, &w)) write->Set(fd);
        if (except && FD_ISSET(fd, &e)) except->Set(fd);
    }
    return highest;
}

bool CCurlHttpRequestExe::OnDone(CURL* easy, CURLcode code)
{
    auto it = std::find_if(m_table.begin(), m_table.end(),
                           [&](const std::shared_ptr<Request>& r) { return r && r->easy.get() == easy; });
    if (it == m_table.end()) return false;
    return Complete(static_cast<size_t>(it - m_table.begin()), code);
}

bool CCurlHttpRequestExe::Complete(size_t slot, CURLcode code)
{
    Completion completion = std::move(m_table[slot]->completion);
    Forget(slot);
    try {
        return completion(code);
    } catch (const std::exception& e) {
        if (m_log) m_log(std::string("Error '") + e.what() + "' processing HTTP response.");
        return false;
    }
}

void CCurlHttpRequestExe::SetLimits(int initialSlots, unsigned limit)
{
    m_initialSlots = initialSlots > 15 ? static_cast<unsigned>(initialSlots) : 16;
    m_limit = limit;
}

void CCurlHttpRequestExe::GetStats(HttpExecutorStats& stats)
{
    stats = HttpExecutorStats{};
    stats.active = m_active;
    stats.maxActive = m_maxActive;
    stats.low = static_cast<uint32_t>(m_table.size());
    for (size_t i = 0; i < m_table.size(); ++i) {
        if (!m_table[i]) continue;
        ++stats.inUse;
        stats.low = std::min(stats.low, static_cast<uint32_t>(i));
        stats.high = static_cast<uint32_t>(i);
    }
    stats.size = static_cast<uint32_t>(m_table.size());
    stats.limit = m_limit;
}

void CCurlHttpRequestExe::SetLogger(std::function<void(const std::string&)> logger) { m_log = std::move(logger); }

std::unique_ptr<IHttpRequestExecutor> CreateHttpRequestExecutor(const char*)
{
    return std::make_unique<CCurlHttpRequestExe>(CDelayedExecutor::Instance());
}

}  // namespace ipcam
