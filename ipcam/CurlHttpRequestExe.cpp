/*
 * Runs HTTP transfers on one libcurl multi handle, which is created when the first request is
 * added. AddRequest puts a record in the table, FdSet names the sockets to wait on, and Perform or
 * PerformReady lets libcurl advance. When a transfer ends, PostFinished queues a task that leads
 * to Complete, which frees the slot and then calls the request's completion. The two libcurl
 * callbacks maintain the socket map and timer that those passes read. There is no locking here, so
 * calls must not overlap.
 */
#include "ipcam/CurlHttpRequestExe.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "ipcam/DelayedExecutor.h"

namespace ipcam {

namespace {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// libcurl's global state is set up by the manager.
EasyHandle MakeEasyHandle()
{
    return EasyHandle(curl_easy_init(), [](CURL* easy) {
        if (easy) curl_easy_cleanup(easy);
    });
}

// Keeps an easy handle attached to the multi handle for as long as the record lives. It shares
// ownership of both, so neither can be cleaned up before the destructor has detached the transfer.
struct CCurlHttpRequestExe::Request {
    Request(EasyHandle easy, MultiHandle multi, Completion completion)
        : easy(std::move(easy)), multi(std::move(multi)), completion(std::move(completion))
    {
        // The parameters hide the members and have been moved from, so this-> is needed to reach
        // the live handles.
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
    if (m_multi) {
        // The records' removal below must not reach an executor that is going away.
        curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, nullptr);
    }
    // Destroying a record detaches its easy handle, so the records go before the executor gives up
    // the multi handle.
    m_removedInPerform.clear();
    m_table.clear();
    m_multi.reset();
    m_log = nullptr;
}

bool CCurlHttpRequestExe::MakeMultiHandle()
{
    CURLM* multi = curl_multi_init();
    if (!multi) return false;
    // The callbacks are in place before a transfer is added; otherwise its first sockets and timer
    // would go unrecorded.
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CCurlHttpRequestExe::OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CCurlHttpRequestExe::OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    m_multi = MultiHandle(multi, [](CURLM* m) { curl_multi_cleanup(m); });
    return true;
}

int CCurlHttpRequestExe::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
{
    auto& sockets = static_cast<CCurlHttpRequestExe*>(self)->m_sockets;
    if (what == CURL_POLL_REMOVE)
        sockets.erase(socket);
    else
        sockets[socket] = what;
    return 0;
}

// A negative timeout means libcurl wants no timer. Zero makes it due at once, so the next Perform
// acts on it.
int CCurlHttpRequestExe::OnTimer(CURLM*, long timeoutMs, void* self)
{
    static_cast<CCurlHttpRequestExe*>(self)->m_timerDueMs = timeoutMs < 0 ? -1 : SteadyMs() + timeoutMs;
    return 0;
}

int CCurlHttpRequestExe::AddRequest(const EasyHandle& easy, Completion completion)
{
    if (!m_multi && !MakeMultiHandle()) return -1;
    if (m_table.empty() && m_initialSlots != 0) m_table.resize(std::min(m_initialSlots, m_limit));

    auto slot = std::find(m_table.begin(), m_table.end(), nullptr);
    size_t index = static_cast<size_t>(slot - m_table.begin());
    // The search left index at the old table size, which becomes the first new slot after growth.
    // With 64 full slots and the default limit, the table grows to 80, index is 64 and the id
    // returned is 65.
    if (slot == m_table.end()) {
        if (m_table.size() >= m_limit) return -1;
        m_table.resize(m_table.size() + std::min<size_t>(kGrowth, m_limit - m_table.size()));
    }

    auto request = std::make_shared<Request>(easy, m_multi, std::move(completion));
    // The table has not been touched yet, so a refused handle costs no slot; at most the table has
    // grown.
    if (!request->added) return -1;
    m_table[index] = std::move(request);
    m_maxActive = std::max(++m_active, m_maxActive);
    return static_cast<int>(index + 1);
}

// The slot is free for reuse at once. Outside a libcurl call the record dies on return, which
// detaches the handle; during one it is parked until SocketAction has finished.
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

// Callbacks run inside the libcurl call and may remove requests. The flag makes Forget park those
// records, and clearing the list afterwards detaches them when libcurl accepts it again.
bool CCurlHttpRequestExe::SocketAction(curl_socket_t socket, int mask)
{
    int running = 0;
    m_inPerform = true;
    const CURLMcode result = curl_multi_socket_action(m_multi.get(), socket, mask, &running);
    m_inPerform = false;
    m_removedInPerform.clear();
    return result == CURLM_OK;
}

bool CCurlHttpRequestExe::Perform(DescriptorSet*, DescriptorSet*, DescriptorSet*)
{
    // The false returned here and below says nothing about the transfers: their results travel
    // through the posted tasks.
    if (!m_multi || m_active == 0) return false;
    if (m_timerDueMs < 0 || SteadyMs() < m_timerDueMs) return false;
    // libcurl sets the next time from inside the call when it wants one.
    m_timerDueMs = -1;
    if (SocketAction(CURL_SOCKET_TIMEOUT, 0)) PostFinished();
    return false;
}

bool CCurlHttpRequestExe::PerformReady(DescriptorSet* read, DescriptorSet* write, DescriptorSet*)
{
    if (!m_multi || m_active == 0) return false;
    // The sets' ready members are looked up, not every socket. libcurl may drop and add sockets
    // while it acts on one, so the ready list (sorted by socket) is taken first.
    std::vector<std::pair<curl_socket_t, int>> ready;
    auto collect = [&](const DescriptorSet* set, int poll, int select) {
        if (!set) return;
        set->ForEach([&](int fd) {
            auto it = m_sockets.find(fd);
            // A socket counts only if libcurl still watches it in this direction.
            if (it == m_sockets.end() || !(it->second & poll)) return;
            // Stored masks are never 0, so the pair (fd, 0) sorts just before an existing entry
            // for fd. A socket 7 ready both ways is inserted by the read pass and found by the
            // write pass, giving one entry with both bits.
            auto at = std::lower_bound(ready.begin(), ready.end(), std::make_pair(fd, 0));
            if (at == ready.end() || at->first != fd) at = ready.insert(at, {fd, 0});
            at->second |= select;
        });
    };
    collect(read, CURL_POLL_IN, CURL_CSELECT_IN);
    collect(write, CURL_POLL_OUT, CURL_CSELECT_OUT);
    if (ready.empty()) return false;
    bool ok = true;
    for (const auto& [socket, mask] : ready)
        if (m_sockets.count(socket)) ok = SocketAction(socket, mask) && ok;
    if (ok) PostFinished();
    return false;
}

void CCurlHttpRequestExe::PostFinished()
{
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
        // The result is copied because libcurl's message does not outlive the handle's removal or
        // the next read.
        const CURLcode code = message->data.result;
        // Completing in a later task keeps user callbacks, which may add or remove requests, out
        // of this loop. If the request is removed before then, the weak pointer has expired and
        // the task does nothing.
        m_scheduler.Post([this, weak, code] {
            if (weak.expired()) return false;
            auto slot = std::find(m_table.begin(), m_table.end(), weak.lock());
            if (slot == m_table.end()) return false;
            return Complete(static_cast<size_t>(slot - m_table.begin()), code);
        });
    }
}

int CCurlHttpRequestExe::FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet*)
{
    if (!m_multi || m_active == 0) return -1;
    int highest = -1;
    for (const auto& [socket, what] : m_sockets) {
        if ((what & CURL_POLL_IN) && read) read->Set(socket);
        if ((what & CURL_POLL_OUT) && write) write->Set(socket);
        highest = std::max(highest, static_cast<int>(socket));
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

// The completion is moved out first because Forget may destroy the record. The handle is released
// before the call, so the completion can register the same handle again. A standard exception is
// logged if a logger is set and becomes false, so it does not reach the scheduler.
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
    // Values below 16 are raised to 16. AddRequest applies this only while the table is empty, so
    // a table in use keeps its size.
    m_initialSlots = initialSlots > 15 ? static_cast<unsigned>(initialSlots) : 16;
    m_limit = limit;
}

void CCurlHttpRequestExe::GetStats(HttpExecutorStats& stats)
{
    stats = HttpExecutorStats{};
    stats.active = m_active;
    stats.maxActive = m_maxActive;
    // Starting from the table size lets the minimum work; with no slot in use, low stays at that
    // size. For slots 2 and 5 in use, low is 2, high is 5 and inUse is 2.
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
