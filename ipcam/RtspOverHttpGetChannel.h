// The GET leg of the RTSP-over-HTTP tunnel: one long-lived GET whose response body brings the
// camera's RTSP replies and "$"-framed packets. The leg parses the header lines into status line
// and header map and hands each finished header block to its response function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ipcam/HttpChannel.h"

namespace ipcam {

// One parsed status line. protocol: 0 "HTTP", 1 "RTSP"; version: 0 "1.0", 1 "1.1".
struct ResponseStatus {
    int32_t protocol = 0;
    int32_t version = 0;
    uint16_t code = 0;
    std::string reason;
};

// "PROTO/VERSION CODE REASON\r\n"; a line without CR LF or without two spaces gives the empty
// status (code 0).
ResponseStatus ParseResponseStatus(const char* text, unsigned length);

class CRtspOverHttpGetChannel {
public:
    using StatusFunction = std::function<void(int code, const char* text, unsigned length)>;
    using ResponseFunction =
        std::function<bool(const ResponseStatus& status, const std::map<std::string, std::string>& headers)>;
    using DataFunction = std::function<bool(const char* data, unsigned length)>;

    static constexpr unsigned kConnectTimeoutSeconds = 9;

    // The channel is not owned and must outlive the leg.
    CRtspOverHttpGetChannel(std::string url, IHttpChannel& channel, StatusFunction status, ResponseFunction response,
                            DataFunction data, PrepareFunction prepare);
    CRtspOverHttpGetChannel(const CRtspOverHttpGetChannel&) = delete;
    CRtspOverHttpGetChannel& operator=(const CRtspOverHttpGetChannel&) = delete;
    // Cancels the transfer and tells the status function (0, "closed").
    ~CRtspOverHttpGetChannel();

    // (Re)starts the GET; a transfer still in flight is cancelled first.
    void Start();
    void OnHeaderLine(const char* line, unsigned length);
    // The channel's error callback: libcurl's failures (codes below 200) go to the status function.
    bool OnError(unsigned short code, const char* text, unsigned length);

    // 3 any, 1 Basic, 2 Digest: what the camera's challenge asked for.
    int AuthMethod() const { return m_authMethod; }
    void SetAuthMethod(int method) { m_authMethod = method; }
    const std::string& Url() const { return m_url; }
    void SetUrl(const std::string& url) { m_url = url; }

private:
    IHttpChannel& m_channel;
    StatusFunction m_status;
    ResponseFunction m_response;
    DataFunction m_data;
    PrepareFunction m_prepare;
    int m_authMethod = 3;
    ResponseStatus m_lastStatus;
    std::map<std::string, std::string> m_headers;
    std::string m_url;
};

std::unique_ptr<CRtspOverHttpGetChannel> CreateRtspOverHttpGetChannel(
    const std::string& url, IHttpChannel& channel, CRtspOverHttpGetChannel::StatusFunction status,
    CRtspOverHttpGetChannel::ResponseFunction response, CRtspOverHttpGetChannel::DataFunction data,
    PrepareFunction prepare);

}  // namespace ipcam
