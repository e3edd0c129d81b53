// One HTTP or HTTPS transfer at a time between the plug-in and a camera, with the request-body
// and header-list objects a request may carry and the set-up functions for each method.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipcam/HttpCredentials.h"

namespace ipcam {

class CCurlHttpRequestExe;
class IDelayedExecution;

// Called once with the easy handle, just before the transfer is registered.
using PrepareFunction = std::function<void(void* easyHandle)>;
// Every header line libcurl delivers, status lines included.
using HeaderCallback = std::function<void(const char* line, unsigned length)>;
using DataCallback = std::function<bool(const char* data, unsigned size)>;
using ErrorCallback = std::function<bool(unsigned short status, const char* data, unsigned size)>;

// Pseudo statuses handed to error callbacks besides HTTP statuses and libcurl codes.
enum : unsigned short {
    kStatusRefused = 100,       // any refusal, on a "CurlContinuousEx" channel
    kStatusChannelBusy = 101,   // a request sent while another was in flight
    kStatusExecutorFull = 102,  // the executor's table was at its limit
};

class IPutData {
public:
    virtual ~IPutData() = default;
    virtual void SetBody(const std::string& body) = 0;
    // An empty vector keeps the list set before.
    virtual void SetHeaders(const std::vector<std::string>& lines) = 0;
};

class IPostData {
public:
    virtual ~IPostData() = default;
    // size 0: not known. An empty vector keeps the list set before.
    virtual void SetHeaders(const std::vector<std::string>& lines, unsigned size) = 0;
    // Both set the user pointer handed to the functions; the later call wins.
    virtual void SetReader(curl_read_callback read, void* user) = 0;
    virtual void SetSeeker(curl_seek_callback seek, void* user) = 0;
};

class IHttpHeaders {
public:
    // Sets the list as the request headers of the handle of the channel that made it.
    virtual void Apply() = 0;
    virtual ~IHttpHeaders() = default;
};

struct SPostHeadersAndBody {
    std::shared_ptr<IHttpHeaders> headers;  // may be empty
    std::string body;
};

class IHttpChannel {
public:
    virtual ~IHttpChannel() = default;
    // Option 0: whether the next transfer may reuse a kept-alive connection.
    virtual void SetFreshConnect(int option, bool value) = 0;
    // 1 user name, 2 password; from the next transfer on.
    virtual void SetCredential(int which, const std::string& value) = 0;
    // The result arrives later through the callbacks, from the executor's posted completion.
    // A timeout of 0 keeps the overall time limit set before.
    virtual void SendRequest(const std::string& url, unsigned connectTimeoutSeconds, unsigned timeoutSeconds,
                             PrepareFunction prepare, HeaderCallback headerCallback, DataCallback dataCallback,
                             ErrorCallback errorCallback) = 0;
    // Forgets the request in flight and any pending refusal without calling a callback.
    virtual void Cancel() = 0;
    virtual int32_t GetType() = 0;
    // Lifts a pause of the transfer in both directions.
    virtual int Resume() = 0;
    // The local IP address of the first successful transfer.
    virtual const std::string& GetLocalAddress() = 0;
    virtual bool WasRedirected() = 0;
    // True for libcurl's 7 (could not connect), 28 (timed out) and 35 (TLS handshake failed).
    virtual bool IsRetryable(unsigned short code) = 0;
    virtual std::shared_ptr<IPutData> CreatePutData() = 0;
    virtual std::shared_ptr<IPostData> CreatePostData() = 0;
    virtual std::shared_ptr<IHttpHeaders> CreateHeaders(const std::vector<std::string>& lines) = 0;
    // The transfer ended with libcurl's code; true tells the loop to send the device description.
    virtual bool OnComplete(CURLcode code) = 0;
};

// Where a channel registers its transfers and schedules its refusals; empty fields mean the
// manager's executor (ipPlugin::GetRequestExecutor) and the process-wide scheduler.
struct SHttpChannelServices {
    CCurlHttpRequestExe* executor = nullptr;
    IDelayedExecution* scheduler = nullptr;
};

// "cURL", "CurlContinuous" or "CurlContinuousEx"; authType 1 Basic, 2 Digest, else any.
// verifyTls false turns certificate and host-name verification off (see kTlsVerifyOption).
// Any other type name throws std::invalid_argument.
std::unique_ptr<IHttpChannel> CreateHttpChannel(const char* typeName, const SHttpCredentials& credentials,
                                                int authType, const std::string& options, bool verifyTls = true,
                                                const SHttpChannelServices& services = {});

// Set-up functions for the prepare argument.
void PrepareGet(void* easyHandle);
void PrepareDelete(void* easyHandle);
void PreparePut(void* easyHandle, const std::shared_ptr<IPutData>& data);
// The body is not copied: the record must outlive the transfer.
void PreparePost(void* easyHandle, const std::shared_ptr<SPostHeadersAndBody>& record);
void PrepareStreamingPost(void* easyHandle, const std::shared_ptr<IPostData>& data);

}  // namespace ipcam
