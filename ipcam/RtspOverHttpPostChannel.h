// The POST leg of the RTSP-over-HTTP tunnel: one long-lived POST whose body carries base64
// texts to the camera. Texts are queued whole and handed to libcurl by the read callback, which
// pauses the upload while the queue is empty; each Send resumes it.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ipcam/HttpChannel.h"

namespace ipcam {

class CRtspOverHttpPostChannel {
public:
    using ResponseFunction = std::function<bool(const char* line, unsigned length)>;
    using PrepareFunction = std::function<void(void* easyHandle, const std::shared_ptr<IPostData>& data)>;
    // The POST ended: the tunnel can send nothing more. code is libcurl's code or the HTTP status.
    using FailureFunction = std::function<void(unsigned short code, const std::string& text)>;

    static constexpr unsigned kConnectTimeoutSeconds = 9;
    // Bytes handed to libcurl that are kept so that a rewind (authentication or redirect) can
    // send them again; past this the leg answers that it cannot rewind.
    static constexpr size_t kReplayLimit = 65536;

    CRtspOverHttpPostChannel(std::string url, std::unique_ptr<IHttpChannel> channel, int authMethod,
                             ResponseFunction response, PrepareFunction prepare, FailureFunction failure);
    CRtspOverHttpPostChannel(const CRtspOverHttpPostChannel&) = delete;
    CRtspOverHttpPostChannel& operator=(const CRtspOverHttpPostChannel&) = delete;
    ~CRtspOverHttpPostChannel();

    // Queues one text; the first call starts the POST. After the POST has failed texts are dropped.
    void Send(std::string text);

    void Prepare(void* easyHandle, const std::shared_ptr<IPostData>& data);
    // libcurl's read callback: at most size * count bytes of the oldest texts, or CURL_READFUNC_PAUSE.
    size_t Read(char* buffer, size_t size, size_t count);
    // libcurl's seek callback: a rewind to the start replays what was handed over, when it was kept.
    int Seek(curl_off_t offset, int origin);
    void OnHeaderLine(const char* line, unsigned length);
    bool OnError(unsigned short code, const char* text, unsigned length);

    int AuthMethod() const { return m_authMethod; }
    // The HTTP version of the GET leg's 200 reply: 0 for 1.0, 1 for 1.1.
    int GetReplyVersion() const { return m_getReplyVersion; }
    void SetGetReplyVersion(int version) { m_getReplyVersion = version; }
    const std::string& Url() const { return m_url; }
    void SetUrl(const std::string& url) { m_url = url; }
    bool Started() const { return m_postData != nullptr; }
    bool Failed() const { return m_failed; }
    const std::deque<std::string>& Pending() const { return m_pending; }

    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* user);
    static int SeekCallback(void* user, curl_off_t offset, int origin);

private:
    std::string m_url;
    std::deque<std::string> m_pending;
    uint32_t m_offset = 0;
    std::shared_ptr<IPostData> m_postData;
    std::unique_ptr<IHttpChannel> m_channel;
    ResponseFunction m_response;
    int m_authMethod;
    int m_getReplyVersion = 0;
    PrepareFunction m_prepare;
    FailureFunction m_failure;
    std::string m_replay;  // everything handed to libcurl in this transfer, while within the limit
    bool m_replayLost = false;
    bool m_failed = false;
};

// The leg with its own "CurlContinuousEx" channel.
std::unique_ptr<CRtspOverHttpPostChannel> CreateRtspOverHttpPostChannel(
    const std::string& url, const SHttpCredentials& credentials, int authMethod,
    CRtspOverHttpPostChannel::ResponseFunction response, CRtspOverHttpPostChannel::PrepareFunction prepare,
    CRtspOverHttpPostChannel::FailureFunction failure, bool verifyTls = true,
    const SHttpChannelServices& services = {});

}  // namespace ipcam
