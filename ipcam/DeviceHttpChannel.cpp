/*
 * Sends the requests of a list one by one through a channel, each send being a task of the
 * scheduler. Start loads m_request from the list and QueueSend schedules SendNext; the channel
 * answers through OnReply or OnError, which lead to the next entry or a retry and schedule again.
 * At most one send is scheduled at a time, marked by m_sendTimer >= 1. Each transfer has a serial
 * number, and CancelTransfer raises m_sendSerial so that late callbacks of the old transfer are
 * ignored.
 */
#include "ipcam/DeviceHttpChannel.h"

#include <curl/curl.h>

#include <cstring>
#include <stdexcept>

namespace ipcam {

CDeviceHttpChannel::CDeviceHttpChannel(const SDeviceEndpoint& endpoint, const CReconnectPolicy& policy,
                                       IHttpChannel& channel, IDelayedExecution& scheduler,
                                       IChannelObserver& observer)
    : m_channel(channel),
      m_scheduler(scheduler),
      m_observer(observer),
      m_kind(endpoint.kind),
      m_address(endpoint.address),
      m_port(endpoint.port),
      m_policy(policy),
      m_scheme(endpoint.kind == kHttpModeHttp ? kSchemeHttp : kSchemeHttps)
{
}

// The device is going: its lists' completions must not run.
CDeviceHttpChannel::~CDeviceHttpChannel() { Stop(); }

int CDeviceHttpChannel::Submit(const std::shared_ptr<CRequestList>& list)
{
    if (m_state == kRunning) return kBusy;
    if (m_sendTimer >= 1) return kSendScheduled;
    // The current list submitted again starts afresh like any other.
    if (m_list && m_list != list && m_list->HasEntriesLeft()) return kEntriesLeft;
    if (!list || list->Size() == 0) throw std::out_of_range("request list without requests");
    Start(list);
    return kStarted;
}

void CDeviceHttpChannel::Start(const std::shared_ptr<CRequestList>& list)
{
    m_request.Clear();
    if (m_list && m_list != list) m_list->Detach(this);
    m_list = list;
    SetRunnerState(kRunning);
    list->Attach(this, m_scheduler);
    try {
        list->Next(m_request);
        QueueSend();
    } catch (...) {
        // Next or QueueSend failed: without this the runner would stay busy with nothing
        // scheduled.
        Stop();
        throw;
    }
}

bool CDeviceHttpChannel::IsBusy() const
{
    if (!m_list) return false;
    return m_state == kRunning || m_list->HasEntriesLeft();
}

void CDeviceHttpChannel::Stop()
{
    if (m_list) {
        m_list->Detach(this);
        m_list.reset();
    }
    SetRunnerState(kIdle);
    CancelTimer(m_sendTimer);
    CancelTimer(m_abortTimer);
    m_request.Clear();
    // A reply still on its way would belong to the list let go of.
    CancelTransfer();
}

void CDeviceHttpChannel::Abort()
{
    if (m_abortTimer >= 1) return;
    const int id = m_scheduler.ScheduleIn(0, [this] {
        m_abortTimer = -1;
        CancelTimer(m_sendTimer);
        if (m_state == kRunning) CancelTransfer();
        // CancelTransfer has raised the serial, say from 7 to 8, so the current value passes
        // OnError's check while a late callback with 7 does not. A request waiting for its retry
        // is failed as well.
        if (!m_request.Empty()) OnError(m_sendSerial, 0, nullptr, 0);
    });
    if (id < 1) throw ScheduledTaskLimitReached("http channel abort");
    m_abortTimer = id;
}

void CDeviceHttpChannel::CancelTimer(int32_t& id)
{
    if (id >= 1) m_scheduler.Cancel(id);
    id = -1;
}

void CDeviceHttpChannel::CancelTransfer()
{
    if (m_inFlight) m_channel.Cancel();
    m_inFlight = false;
    ++m_sendSerial;
}

void CDeviceHttpChannel::QueueSend()
{
    if (m_sendTimer >= 1) return;
    // Both times restart here because a new series of attempts begins; RetryWithBackOff leaves
    // m_firstAttempt alone, so the policy sees the whole series.
    m_firstAttempt = m_lastAttempt = m_scheduler.Now();
    const int id = m_scheduler.ScheduleIn(0, [this] { SendNext(); });
    if (id < 1) throw ScheduledTaskLimitReached("http channel queue send");
    m_sendTimer = id;
}

void CDeviceHttpChannel::RetryWithBackOff(const char* refusal)
{
    if (m_sendTimer >= 1) return;
    const SteadyDuration delay = m_policy.NextDelay(m_scheduler.Now(), m_firstAttempt, m_lastAttempt);
    const int id = m_scheduler.ScheduleAfter(delay, [this] { SendNext(); });
    if (id < 1) throw ScheduledTaskLimitReached(refusal);
    m_sendTimer = id;
}

std::string CDeviceHttpChannel::BuildUrl() const
{
    std::string url = m_scheme == kSchemeHttp ? "http://" : "https://";
    url += m_address;
    // In automatic mode the default port of whichever scheme is in use applies. The path must come
    // without a leading slash, since one is added below.
    if (m_kind != kHttpModeAuto && m_port != 0) url += ":" + std::to_string(m_port);
    url += "/";
    url += m_request.path;
    return url;
}

void CDeviceHttpChannel::SendNext()
{
    // The id is spent once the task runs; left in place it would block every retry and could later
    // cancel another task.
    m_sendTimer = -1;
    m_lastAttempt = m_scheduler.Now();
    if (m_request.Empty()) return;

    const uint64_t serial = ++m_sendSerial;
    // The setup function is copied, not moved, because automatic mode can send the same m_request
    // again. The handle is kept for LearnConnectedScheme.
    PrepareFunction setup = [this, setup = m_request.setup](void* easy) {
        m_easyHandle = easy;
        if (setup) setup(easy);
    };
    m_inFlight = true;
    try {
        m_channel.SendRequest(
            BuildUrl(), m_policy.ConnectTimeout(), m_policy.RequestTimeout(), std::move(setup), nullptr,
            [this, serial](const char* data, unsigned size) { return OnReply(serial, data, size); },
            [this, serial](unsigned short status, const char* data, unsigned size) {
                return OnError(serial, status, data, size);
            });
    } catch (...) {
        // Not sent: try again later rather than leave the list waiting for a reply.
        m_inFlight = false;
        // A full scheduler is swallowed here so that the throw below passes on the send failure
        // itself.
        try {
            RetryWithBackOff("http channel retry");
        } catch (...) {
        }
        throw;
    }
}

void CDeviceHttpChannel::LearnConnectedScheme()
{
    // Without a redirect the scheme that was asked for is the connected one; after a redirect
    // HTTPS is assumed when the URL cannot be read.
    int32_t scheme = m_scheme;
    m_connectedPort = 0;
    if (m_channel.WasRedirected()) {
        // Where the redirect led, when libcurl can tell.
        scheme = kSchemeHttps;
        char* url = nullptr;
        long port = 0;
        if (m_easyHandle && curl_easy_getinfo(m_easyHandle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
            url) {
            if (strncasecmp(url, "http://", 7) == 0) scheme = kSchemeHttp;
            if (curl_easy_getinfo(m_easyHandle, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0 &&
                port <= 65535)
                m_connectedPort = static_cast<uint16_t>(port);
        }
    }
    m_connectedScheme = scheme;
}

bool CDeviceHttpChannel::OnReply(uint64_t serial, const char* data, unsigned size)
{
    if (serial != m_sendSerial || !m_inFlight) return false;
    m_inFlight = false;
    LearnConnectedScheme();
    m_observer.OnConnected(m_connectedScheme, m_request.path);

    const std::shared_ptr<CRequestList> list = m_list;
    // Moved out first: the handler may stop the runner or start another list, which clears
    // m_request while its reply function is still running.
    SRequestInFlight request = std::move(m_request);
    m_request.Clear();
    bool result = false;
    try {
        result = request.reply ? request.reply(data, size) : false;
    } catch (...) {
        // A throwing handler does not hold up the rest of the list.
        if (list && m_list == list) SendNextEntry(list);
        throw;
    }
    // The handler may have stopped the runner or started another list.
    if (list && m_list == list) SendNextEntry(list);
    return result;
}

bool CDeviceHttpChannel::OnError(uint64_t serial, unsigned short status, const char* data, unsigned size)
{
    // m_inFlight is not tested, since Abort calls this after clearing it.
    if (serial != m_sendSerial) return false;
    m_inFlight = false;
    const std::string path = m_request.path;

    if (m_channel.IsRetryable(status) && m_kind == kHttpModeAuto && m_connectedScheme == kSchemeNone) {
        // Automatic mode before the first answer: try the other scheme, the list is not asked.
        m_observer.OnError(m_scheme, path, true, status, nullptr, 0);
        if (m_sendTimer >= 1) return false;
        // Automatic mode starts with HTTPS. Its failure leads to HTTP at once, and a failure of
        // HTTP leads back to HTTPS after the back-off, so the wait comes once per pair.
        if (m_scheme == kSchemeHttp) {
            m_scheme = kSchemeHttps;
            RetryWithBackOff("http channel retry");
        } else {
            m_scheme = kSchemeHttp;
            const int id = m_scheduler.ScheduleIn(0, [this] { SendNext(); });
            if (id < 1) throw ScheduledTaskLimitReached("http channel switch and retry");
            m_sendTimer = id;
        }
        return false;
    }

    if (!m_list) return false;
    const std::shared_ptr<CRequestList> list = m_list;
    // Copied because the callback may stop the runner and so clear m_request. Without a callback
    // the request is given up.
    const ErrorCallback decide = m_request.error;
    const bool again = decide ? decide(status, data, size) : false;
    if (m_list != list) return false;
    m_observer.OnError(m_scheme, path, again, status, nullptr, 0);
    m_request.Clear();
    if (again) {
        list->Next(m_request);
        RetryWithBackOff("http channel retry");
    } else {
        SendNextEntry(list);
    }
    return false;
}

void CDeviceHttpChannel::SendNextEntry(const std::shared_ptr<CRequestList>& list)
{
    // A new attempt series for the next entry; after the last one the runner stays busy until
    // the list's completion has run.
    if (!list->HasEntriesLeft()) return;
    list->Next(m_request);
    QueueSend();
}

void CDeviceHttpChannel::OnListComplete(CRequestList& list)
{
    // A list that has been replaced must not mark its successor idle.
    if (&list == m_list.get()) SetRunnerState(kIdle);
}

void CDeviceHttpChannel::Resume(CRequestList& list)
{
    // With anything in flight, scheduled or loaded, Next would replace a request still in use.
    if (&list != m_list.get() || m_inFlight || m_sendTimer >= 1 || !m_request.Empty()) return;
    SetRunnerState(kRunning);
    list.Next(m_request);
    QueueSend();
}

}  // namespace ipcam
