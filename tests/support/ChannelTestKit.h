// Shared pieces of the request runner's and the event channel's tests: an observer that records
// what it is told and a channel wrapper that notes every send.
#pragma once

#include <string>
#include <vector>

#include "ipcam/ChannelObserver.h"
#include "ipcam/HttpChannel.h"
#include "tests/support/HttpTestSupport.h"

namespace channeltest {

// Turns callbacks into lines of text, so that a test can check their kind, order and contents by
// comparing strings. Each line begins with a word for its callback, which is what Count and With
// select by. SetName leaves no trace.
class RecordingObserver : public ipcam::IChannelObserver {
public:
    void OnError(int scheme, const std::string& path, bool retry, unsigned short code, const char*,
                 unsigned) override
    {
        // Scheme 1, path /a, retry true and code 28 give "error 1 /a retry=1 28". The last two
        // arguments are not recorded.
        events.push_back("error " + std::to_string(scheme) + " " + path + " retry=" + std::to_string(retry) +
                         " " + std::to_string(code));
    }
    void OnHeaders(const std::vector<std::string>& lines, const std::string&, int flag) override
    {
        // The event holds only the number of lines and the flag; the lines themselves are kept at
        // the matching position in headers.
        headers.push_back(lines);
        events.push_back("headers " + std::to_string(lines.size()) + " " + std::to_string(flag));
    }
    void OnConnected(int scheme, const std::string& path) override
    {
        events.push_back("connected " + std::to_string(scheme) + " " + path);
    }
    void OnClosed() override { events.push_back("closed"); }
    void Log(const char* text) override { events.push_back(std::string("log ") + text); }
    void SetName(const std::string&) override {}

    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        // The comparison adds 0 or 1. Only the start is compared, so "connected 1" also counts
        // "connected 10", and an empty prefix counts every event.
        for (const auto& e : events) n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // The events starting with prefix, in order.
    std::vector<std::string> With(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& e : events)
            if (e.compare(0, prefix.size(), prefix) == 0) found.push_back(e);
        return found;
    }

    std::vector<std::string> events;
    std::vector<std::vector<std::string>> headers;
};

// Forwards to a real channel (or to none) and notes every URL sent and whether it was sent from
// inside a posted completion.
class ChannelSpy : public ipcam::IHttpChannel {
public:
    // Both pointers are borrowed and must outlive the spy. Either may be null; without a loop,
    // sentFromCompletion stays 0.
    ChannelSpy(ipcam::IHttpChannel* inner, const httptest::Loop* loop) : m_inner(inner), m_loop(loop) {}

    void SetFreshConnect(int option, bool value) override
    {
        if (m_inner) m_inner->SetFreshConnect(option, value);
    }
    void SetCredential(int which, const std::string& value) override
    {
        if (m_inner) m_inner->SetCredential(which, value);
    }
    void SendRequest(const std::string& url, unsigned connectTimeout, unsigned timeout,
                     ipcam::PrepareFunction prepare, ipcam::HeaderCallback header, ipcam::DataCallback data,
                     ipcam::ErrorCallback error) override
    {
        // Noted before forwarding, so the record is complete even if the inner channel calls back
        // at once. An index means the same request in urls and in timeouts.
        urls.push_back(url);
        timeouts.emplace_back(connectTimeout, timeout);
        // Loop sets inPosted only while a pass runs the posted tasks.
        if (m_loop && m_loop->inPosted) ++sentFromCompletion;
        if (m_inner) {
            m_inner->SendRequest(url, connectTimeout, timeout, std::move(prepare), std::move(header),
                                 std::move(data), std::move(error));
        } else {
            // Without an inner channel prepare runs at once and must accept null. Nothing is
            // answered until the test calls the stored callbacks.
            if (prepare) prepare(nullptr);
            lastHeader = std::move(header);
            lastData = std::move(data);
            lastError = std::move(error);
        }
    }
    void Cancel() override
    {
        // The stored callbacks survive a cancel, so a test can still deliver a late answer.
        ++cancels;
        if (m_inner) m_inner->Cancel();
    }
    int32_t GetType() override { return m_inner ? m_inner->GetType() : 0; }
    int Resume() override { return m_inner ? m_inner->Resume() : 0; }
    // The result is a reference, so the empty fallback has to be a member, not a temporary.
    const std::string& GetLocalAddress() override { return m_inner ? m_inner->GetLocalAddress() : m_none; }
    bool WasRedirected() override { return m_inner ? m_inner->WasRedirected() : redirected; }
    // Decided here even when there is an inner channel, so the retryable codes are the same for
    // both uses of the spy.
    bool IsRetryable(unsigned short code) override { return code == 7 || code == 28 || code == 35; }
    // Needs an inner channel, as do CreatePostData and CreateHeaders.
    std::shared_ptr<ipcam::IPutData> CreatePutData() override { return m_inner->CreatePutData(); }
    std::shared_ptr<ipcam::IPostData> CreatePostData() override { return m_inner->CreatePostData(); }
    std::shared_ptr<ipcam::IHttpHeaders> CreateHeaders(const std::vector<std::string>& lines) override
    {
        return m_inner->CreateHeaders(lines);
    }
    bool OnComplete(CURLcode code) override { return m_inner ? m_inner->OnComplete(code) : false; }

    std::vector<std::string> urls;
    // The connect timeout comes first in each pair, then the timeout of the whole request.
    std::vector<std::pair<unsigned, unsigned>> timeouts;
    int sentFromCompletion = 0;
    int cancels = 0;
    // Read only without an inner channel; otherwise the inner channel's answer counts.
    bool redirected = false;
    // Without an inner channel: the callbacks of the latest request, for the test to call.
    ipcam::HeaderCallback lastHeader;
    ipcam::DataCallback lastData;
    ipcam::ErrorCallback lastError;

private:
    ipcam::IHttpChannel* m_inner;
    const httptest::Loop* m_loop;
    std::string m_none;
};

}  // namespace channeltest
