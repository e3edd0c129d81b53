// The libcurl HTTP channels: "cURL" collects the reply and hands it over at the end;
// "CurlContinuous" hands each chunk over as it arrives and has no overall time limit;
// "CurlContinuousEx" also hands libcurl's error text to the error callback.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipcam/CurlHttpRequestExe.h"
#include "ipcam/HttpChannel.h"

namespace ipcam {

class CCurlHttpChannel : public IHttpChannel {
public:
    // A plain channel's reply beyond this fails the transfer (libcurl code 23).
    static constexpr size_t kMaxBody = 8u << 20;
    static constexpr long kMaxRedirects = 30;
    static constexpr uint32_t kRefusalDelayMs = 10000;

    CCurlHttpChannel(const SHttpCredentials& credentials, int authType, const std::string& options, bool verifyTls,
                     const SHttpChannelServices& services);
    CCurlHttpChannel(const CCurlHttpChannel&) = delete;
    CCurlHttpChannel& operator=(const CCurlHttpChannel&) = delete;
    ~CCurlHttpChannel() override;

    void SetFreshConnect(int option, bool value) override;
    void SetCredential(int which, const std::string& value) override;
    void SendRequest(const std::string& url, unsigned connectTimeoutSeconds, unsigned timeoutSeconds,
                     PrepareFunction prepare, HeaderCallback headerCallback, DataCallback dataCallback,
                     ErrorCallback errorCallback) override;
    void Cancel() override;
    int32_t GetType() override { return CURL_READFUNC_PAUSE; }
    int Resume() override;
    const std::string& GetLocalAddress() override { return m_localAddress; }
    bool WasRedirected() override { return m_redirected == 1; }
    bool IsRetryable(unsigned short code) override;
    std::shared_ptr<IPutData> CreatePutData() override;
    std::shared_ptr<IPostData> CreatePostData() override;
    std::shared_ptr<IHttpHeaders> CreateHeaders(const std::vector<std::string>& lines) override;
    bool OnComplete(CURLcode code) override;

    CURL* GetHandle() const { return m_easy.get(); }
    const std::vector<uint16_t>& AcceptedStatuses() const { return m_accepted; }

protected:
    enum class Kind { Plain, Continuous, ContinuousEx };
    CCurlHttpChannel(Kind kind, const SHttpCredentials& credentials, int authType, const std::string& options,
                     bool verifyTls, const SHttpChannelServices& services);

private:
    // What a request in flight holds; taken out of the channel before its callbacks run, so that a
    // callback that throws, sends again or deletes the channel finds it idle.
    struct InFlight {
        std::string url;
        PrepareFunction prepare;  // keeps the request's body object alive
        DataCallback data;
        ErrorCallback error;
        std::vector<char> body;
        uint16_t status = 0;
    };

    bool Busy() const { return !m_url.empty() || m_requestId >= 1; }
    // refusedStatus: 0 for a transfer that ended, else the status of a request that was never sent.
    bool Finish(CURLcode code, unsigned short refusedStatus);
    InFlight TakeRequest();
    void Reset() { TakeRequest(); }
    bool IsAccepted(uint16_t status) const;
    void LearnFromSuccess();
    // A refused request fails through its own error callback 10 s later.
    void RefuseBusy(ErrorCallback error);
    void CancelRefusals();
    CCurlHttpRequestExe& Executor();
    IDelayedExecution& Scheduler();
    unsigned short RefusalStatus(unsigned short reason) const
    {
        return m_kind == Kind::ContinuousEx ? static_cast<unsigned short>(kStatusRefused) : reason;
    }

    static size_t CollectBody(char* data, size_t size, size_t count, void* userdata);
    static size_t ForwardChunk(char* data, size_t size, size_t count, void* userdata);
    static size_t HandleHeader(char* data, size_t size, size_t count, void* userdata);

    const Kind m_kind;
    EasyHandle m_easy;
    std::vector<char> m_body;
    std::string m_localAddress;
    int8_t m_redirected = -1;
    bool m_sawRedirectStatus = false;
    char m_errorText[CURL_ERROR_SIZE];
    std::string m_url;
    PrepareFunction m_prepare;
    DataCallback m_data;
    ErrorCallback m_error;
    uint16_t m_status = 0;
    int32_t m_requestId = 0;
    std::vector<uint16_t> m_accepted;
    int32_t m_scheduledCompletion = -1;
    HeaderCallback m_header;
    CCurlHttpRequestExe::Completion m_completion;
    uint16_t m_failureReason = 0xFFFF;

    SHttpChannelServices m_services;
    CCurlHttpRequestExe* m_registeredWith = nullptr;
    // (serial, scheduler id) of each busy refusal still waiting.
    std::vector<std::pair<uint64_t, int>> m_refusals;
    uint64_t m_refusalSerial = 0;
};

class CCurlContinuousChannel : public CCurlHttpChannel {
public:
    CCurlContinuousChannel(const SHttpCredentials& credentials, int authType, bool verifyTls,
                           const SHttpChannelServices& services)
        : CCurlHttpChannel(Kind::Continuous, credentials, authType, std::string(), verifyTls, services)
    {
    }
};

class CCurlContinuousChannelEx : public CCurlHttpChannel {
public:
    CCurlContinuousChannelEx(const SHttpCredentials& credentials, int authType, bool verifyTls,
                             const SHttpChannelServices& services)
        : CCurlHttpChannel(Kind::ContinuousEx, credentials, authType, std::string(), verifyTls, services)
    {
    }
};

// The statuses listed as "AcceptHttpCode=NNN" in a channel's options text (100 to 599).
std::vector<uint16_t> ParseAcceptedStatuses(const std::string& options);

}  // namespace ipcam
