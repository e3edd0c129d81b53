/*
 * Keeps one GET to a camera open by cycling between a queued open, a running transfer and a queued
 * reopen. The constructors only queue Open, which hands the request to the borrowed channel; that
 * channel's callbacks then collect header lines, pass body chunks to the consumer and report the
 * end to the observer. With the watchdog on, each header line or body chunk re-arms the inactivity
 * task, and that task cancels a silent transfer and queues the next Open. m_openTask and
 * m_inactivityTask hold scheduler ids, with -1 for none.
 */
#include "ipcam/MetadataHttpChannel.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ipcam {

namespace {

// The collected header lines of one response are kept within these; the rest is not kept.
constexpr size_t kMaxHeaderLines = 100;
// Both limits count one header block, as the counters restart at the blank line that ends it.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

SteadyDuration Seconds(int64_t seconds) { return std::chrono::seconds(seconds); }

}  // namespace

CMetadataHttpChannel::CMetadataHttpChannel(BodyConsumer consumer, HandleSetup setup, IHttpChannel& channel,
                                           IDelayedExecution& scheduler, IChannelObserver& observer,
                                           int inactivityTimeout, int schemeCode, std::string path)
    : m_channel(channel),
      m_scheduler(scheduler),
      m_observer(observer),
      m_consumer(std::move(consumer)),
      m_setup(std::move(setup)),
      m_schemeCode(schemeCode),
      m_path(std::move(path)),
      m_inactivityTimeout(inactivityTimeout)
{
    if (m_inactivityTimeout > 0) {
        // A timeout of 3 becomes 10. With 0 or less the handler stays empty, which also switches
        // off the 60-second check that Open asks for.
        m_inactivityTimeout = std::max(m_inactivityTimeout, kMinimumTimeoutSeconds);
        m_inactivityHandler = [this] { OnInactivity(); };
    }
    m_openHandler = [this] { Open(); };
}

CMetadataHttpChannel::CMetadataHttpChannel(const SUrlBase& endpoint, const std::string& path,
                                           BodyConsumer consumer, HandleSetup setup, IHttpChannel& channel,
                                           IDelayedExecution& scheduler, IChannelObserver& observer,
                                           int inactivityTimeout)
    : CMetadataHttpChannel(std::move(consumer), std::move(setup), channel, scheduler, observer,
                           inactivityTimeout, endpoint.secure ? 2 : 1, path)
{
    // Reads m_path, which the delegated constructor has already filled.
    BuildUrl(endpoint);
    ScheduleFirstOpen("build url constructor unable to queue a send request");
}

CMetadataHttpChannel::CMetadataHttpChannel(const std::string& url, BodyConsumer consumer, HandleSetup setup,
                                           IHttpChannel& channel, IDelayedExecution& scheduler,
                                           IChannelObserver& observer, int inactivityTimeout, int schemeCode)
    : CMetadataHttpChannel(std::move(consumer), std::move(setup), channel, scheduler, observer,
                           inactivityTimeout, schemeCode, url)
{
    m_url = url;
    ScheduleFirstOpen("url constructor unable to queue a send request");
}

CMetadataHttpChannel::~CMetadataHttpChannel()
{
    // Both tasks and the channel callbacks hold a bare this, so all of them must be withdrawn
    // before the members go.
    if (m_openTask >= 1) m_scheduler.Cancel(m_openTask);
    m_openTask = -1;
    CancelInactivityCheck();
    m_channel.Cancel();
    m_observer.OnClosed();
}

void CMetadataHttpChannel::BuildUrl(const SUrlBase& endpoint)
{
    m_url = endpoint.secure ? "https://" : "http://";
    m_url += endpoint.host;
    // Port 0 is left out of the URL, so the default port of the scheme applies.
    if (endpoint.port != 0) m_url += ":" + std::to_string(endpoint.port);
    m_url += "/";
    m_url += m_path;
}

void CMetadataHttpChannel::ScheduleFirstOpen(const char* refusal)
{
    m_openTask = m_scheduler.ScheduleNow(m_openHandler);
    // An id below 1 is a refusal; it is stored as -1, which the other methods read as no task.
    if (m_openTask < 1) {
        m_openTask = -1;
        m_observer.Log(refusal);
    }
}

void CMetadataHttpChannel::Open()
{
    // The task that runs this is spent. If its id stayed, ScheduleReopen would take an open for
    // pending and queue nothing.
    m_openTask = -1;
    const std::string note = "attempting to open the metadata stream with the inactivity timeout set to " +
                             std::to_string(m_inactivityTimeout) + " seconds";
    m_observer.Log(note.c_str());

    // The channel carries one transfer at a time. Cancel calls no callback, so the observer hears
    // nothing of the old one.
    if (m_transferring) m_channel.Cancel();
    m_headerLines.clear();
    m_headerBytes = 0;
    m_statusOk = false;
    m_transferring = true;
    try {
        // The 0 sets no overall time limit, since the stream is meant to stay open; silence is
        // left to the inactivity check.
        m_channel.SendRequest(
            m_url, kConnectTimeoutSeconds, 0, [this](void* easy) { ConfigureHandle(easy); },
            [this](const char* line, unsigned length) { OnHeaderLine(line, length); },
            [this](const char* data, unsigned length) { return OnBodyData(data, length); },
            [this](unsigned short code, const char* data, unsigned length) {
                return OnRequestComplete(code, data, length);
            });
    } catch (...) {
        // Not sent: the stream would stay closed with no watchdog to reopen it.
        m_transferring = false;
        ScheduleReopen();
        throw;
    }
    // A camera that sends nothing within a minute of the open counts as silent.
    ScheduleInactivityCheck(kFirstCheckSeconds);
}

void CMetadataHttpChannel::ConfigureHandle(void* easyHandle)
{
    // Set before m_setup runs, so the caller's set-up has the last word on the handle's options.
    curl_easy_setopt(static_cast<CURL*>(easyHandle), CURLOPT_FRESH_CONNECT, 1L);
    if (m_setup) m_setup(easyHandle);
}

void CMetadataHttpChannel::OnHeaderLine(const char* line, unsigned length)
{
    // The first header line replaces the 60-second check with the configured timeout.
    ScheduleInactivityCheck(m_inactivityTimeout);
    // The length test keeps line[9] inside the line. In "HTTP/1.1 200 OK" that index holds the 2
    // of the status.
    if (length > 13 && std::memcmp(line, "HTTP/", 5) == 0) {
        // Only a 2xx answer means the stream is there; a 401 before the login, or a 404, is not.
        m_statusOk = line[9] == '2';
        if (m_statusOk) m_observer.OnConnected(m_schemeCode, m_path);
    }
    // A blank line closes a header block. A 401 answer followed by a 200 is therefore reported as
    // two blocks, each with its own status line in front.
    if (length < 2 || (line[0] == '\r' && line[1] == '\n')) {
        m_observer.OnHeaders(m_headerLines, m_path, 0);
        m_headerLines.clear();
        m_headerBytes = 0;
    } else if (m_headerLines.size() < kMaxHeaderLines && m_headerBytes + length <= kMaxHeaderBytes) {
        m_headerLines.emplace_back(line, length);
        m_headerBytes += length;
    }
}

bool CMetadataHttpChannel::OnBodyData(const char* data, unsigned length)
{
    // The channel ends an accepted transfer with one more call holding a single zero byte: the
    // camera closed the stream.
    if (length == 1 && data[0] == '\0' && m_transferring) {
        m_transferring = false;
        CancelInactivityCheck();
        // Here and in the other reports, the third argument is true when the stream is to be
        // opened again.
        m_observer.OnError(m_schemeCode, m_path, true, kStatusStreamEnded, nullptr, 0);
        ScheduleReopen();
        return false;
    }
    ScheduleInactivityCheck(m_inactivityTimeout);
    // Repeated for each chunk of a 2xx response, so the observer gets this report many times per
    // stream.
    if (m_statusOk) m_observer.OnConnected(m_schemeCode, m_path);
    return m_consumer(data, length);
}

bool CMetadataHttpChannel::OnRequestComplete(unsigned short code, const char* data, unsigned length)
{
    m_transferring = false;
    CancelInactivityCheck();
    // After 401 or 490 nothing is queued, and this object does not open the stream again. Any
    // other code leads to a new attempt after 15 seconds.
    const bool final = code == 401 || code == 490;
    m_observer.OnError(m_schemeCode, m_path, !final, code, data, length);
    if (!final) ScheduleReopen();
    return false;
}

void CMetadataHttpChannel::ScheduleReopen()
{
    // An open that is already queued is enough; a second would cancel and restart the transfer
    // begun by the first.
    if (m_openTask >= 1) return;
    m_openTask = m_scheduler.ScheduleAfter(Seconds(kReopenAfterFailureSeconds), m_openHandler);
    if (m_openTask < 1) {
        m_openTask = -1;
        m_observer.Log("OnError unable to queue a send request");
    }
}

void CMetadataHttpChannel::OnInactivity()
{
    m_inactivityTask = -1;
    if (m_openTask >= 1) {
        m_observer.Log("OnInactivity send request already pending");
        return;
    }
    m_observer.Log("closing metadata stream due to inactivity");
    m_observer.OnError(m_schemeCode, m_path, true, kStatusStreamInactive, nullptr, 0);
    // Cancel makes no callback, so the report, the cleared flag and the reopen that
    // OnRequestComplete would otherwise handle are done here.
    m_channel.Cancel();
    m_transferring = false;
    m_openTask = m_scheduler.ScheduleAfter(Seconds(kReopenAfterSilenceSeconds), m_openHandler);
    if (m_openTask < 1) {
        m_openTask = -1;
        m_observer.Log("OnInactivity unable to queue a send request");
    }
}

void CMetadataHttpChannel::ScheduleInactivityCheck(int seconds)
{
    // Each call replaces the pending check, so it fires only after a full quiet period: with 30
    // seconds and data at 0 and 20, it fires at 50.
    CancelInactivityCheck();
    if (seconds < 1 || !m_inactivityHandler) return;
    m_inactivityTask = m_scheduler.ScheduleAfter(Seconds(seconds), m_inactivityHandler);
    if (m_inactivityTask < 1) {
        m_inactivityTask = -1;
        m_observer.Log("failed to queue inactivity check");
    }
}

void CMetadataHttpChannel::CancelInactivityCheck()
{
    if (m_inactivityTask >= 1) m_scheduler.Cancel(m_inactivityTask);
    m_inactivityTask = -1;
}

// Finds the separator text for a multipart body. A line ending in "boundary=abc; charset=x" gives
// "--abc", and the first line with the key decides.
std::string CMetadataHttpChannel::ExtractMultipartBoundary(const std::vector<std::string>& lines)
{
    static const char kKey[] = "boundary=";
    for (const std::string& line : lines) {
        const size_t at = line.find(kKey);
        if (at == std::string::npos) continue;
        // sizeof counts the terminating zero of kKey, hence the 1 taken off.
        const size_t from = at + sizeof kKey - 1;
        size_t end = line.find(';', from);
        if (end == std::string::npos) end = line.find_last_not_of("\r\n") + 1;
        if (end < from) end = from;
        return "--" + line.substr(from, end - from);
    }
    return "--boundary";
}

}  // namespace ipcam
