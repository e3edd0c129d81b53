// RTSP through an HTTP or HTTPS tunnel: a long-lived GET brings the camera's replies and
// "$"-framed packets, a long-lived POST carries base64 requests and packets to it. Both legs
// share a session cookie and run over libcurl channels driven by the HTTP executor.
//
// Whatever libcurl delivers (header blocks, body chunks, ends of transfers) is queued and
// handled from the session's task scheduler, so replies, frames and connection reports run
// inside the session's perform, never inside a libcurl callback.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "ipcam/CurlRequestBodies.h"
#include "ipcam/HttpChannel.h"
#include "ipcam/RtspOverHttpGetChannel.h"
#include "ipcam/RtspOverHttpPostChannel.h"
#include "platform/rtsp/BaseTransport.h"
#include "platform/rtsp/TaskScheduler.h"
#include "transport/ByteAccumulator.h"
#include "transport/ContentStreamFragmentUri.h"

namespace transport {

class CurlTransport : public BaseTransport {
public:
    static constexpr size_t kReceiveBufferSize = 120000;  // libcurl's receive buffer of the GET
    static constexpr size_t kAccumulatorStart = 65536;
    // Held received bytes before the tunnel gives up (reported, the session restarts); far
    // above what one pass of the loop can bring.
    static constexpr size_t kAccumulatorLimit = 16u << 20;
    static constexpr const char* kDefaultUserAgent = "e (LIVE555 Streaming Media v2016.11.28)";

    // services: where the legs' channels register; empty means the manager's executor.
    CurlTransport(UsageEnvironment& env, const ContentStreamUri& uri, Authenticator& auth,
                  std::shared_ptr<Options> options, ReportCallback report, StatusCallback status,
                  const ipcam::SHttpChannelServices& services = {});
    ~CurlTransport() override;

    const char* GetName() const override { return "CurlTransport"; }
    int Open() override;
    int SendRequest(const char* request, unsigned length, TransportRTSPClient* client) override;
    bool RegisterSubsession(const std::shared_ptr<InterleaveRecord>& record) override;
    int SendInterleaved(const unsigned char* data, unsigned length, unsigned char channel) override;
    void ResetTransport() override;
    const ContentStreamUri& GetStreamUri() const override { return m_uri; }
    bool IsStreamUsingTcp() const override { return true; }
    bool IsHttpTunnel() const override { return true; }
    bool IsSecure() const override { return m_secure; }
    bool IsBackchannelSupported() const override { return m_backchannelSupported; }

    // Handles what the legs have queued; run from the session's scheduler, public for tests.
    void ProcessQueued();

    // Bound into the legs; each queues what it is given.
    void OnLegStatus(int code, const char* text, unsigned length);
    bool OnGetResponse(const ipcam::ResponseStatus& status, const std::map<std::string, std::string>& headers);
    bool OnGetData(const char* data, unsigned length);
    void PrepareGetRequest(void* easyHandle);
    bool OnPostResponse(const char* line, unsigned length);
    void PreparePostRequest(void* easyHandle, const std::shared_ptr<ipcam::IPostData>& data);

    // Inspection.
    const std::string& Cookie() const { return m_cookie; }
    const std::string& TunnelUrl() const { return m_url; }
    bool VerifiesTls() const { return m_verifyTls; }
    ipcam::CRtspOverHttpGetChannel* GetLeg() const { return m_getLeg.get(); }
    ipcam::CRtspOverHttpPostChannel* PostLeg() const { return m_postLeg.get(); }
    const ipcam::IHttpChannel* Channel() const { return m_channel.get(); }
    const mem::ByteAccumulator& Received() const { return m_received; }

    // The tunnel URL of Open: "http(s)://host:port/path", the port always written.
    static std::string BuildTunnelUrl(const ContentStreamUri& uri, bool secure);
    // 22 base64 characters of a random version-4 UUID; false when the random source failed.
    static bool MakeSessionCookie(std::string& cookie);

private:
    struct Event {
        enum Kind { kResponse, kLegStatus, kPostEnded } kind = kResponse;
        ipcam::ResponseStatus status;
        std::map<std::string, std::string> headers;
        std::string effectiveUrl;
        int code = 0;
        std::string text;
    };

    static void OnWakeReadable(void* self, int mask);
    static void OnWakeTrigger(void* self);
    void Wake();
    void HandleResponse(const Event& event);
    void HandleLegStatus(int code, const std::string& text);
    void Dispatch();
    void Established();
    void DropLegs();
    void DetachEasyHandle();
    bool UseHttp10() const;

    char m_errorText[CURL_ERROR_SIZE];
    bool m_backchannelSupported = false;
    ipcam::CCurlHeaderList m_getHeaders;
    ipcam::CCurlHeaderList m_aliases;
    std::unique_ptr<ipcam::IHttpChannel> m_channel;
    std::unique_ptr<ipcam::CRtspOverHttpGetChannel> m_getLeg;
    std::unique_ptr<ipcam::CRtspOverHttpPostChannel> m_postLeg;
    std::string m_cookie;
    ContentStreamFragmentUri m_uri;
    bool m_secure = false;
    bool m_receiverReports = true;
    bool m_firstAttempt = false;
    mem::ByteAccumulator m_received;

    bool m_verifyTls = true;
    ipcam::SHttpChannelServices m_services;
    std::string m_url;            // the URL Open built (before any redirect)
    void* m_getEasy = nullptr;    // the GET channel's handle, while m_channel lives
    bool m_established = false;   // status 2 given for the current GET
    bool m_receiveFailed = false;
    std::deque<Event> m_events;
    unsigned m_generation = 0;    // changes when the legs go
    int m_wakeFd = -1;
    EventTriggerId m_wakeTrigger = 0;
};

}  // namespace transport
