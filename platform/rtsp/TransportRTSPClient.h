// The RTSP client (RFC 2326): builds requests, holds them until the transport is connected,
// matches replies by CSeq, answers one 401 per request with the credentials, and keeps the
// session id, its timeout and the Content-Base. Every request's reply function is called once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/rtsp/Authenticator.h"
#include "platform/rtsp/BaseTransport.h"
#include "platform/rtsp/Medium.h"
#include "platform/rtsp/RtspText.h"

class MediaSession;
class MediaSubsession;

namespace transport {

class TransportRTSPClient : public Medium {
public:
    // resultString is heap text (new[]) that the reply function owns and releases with delete[];
    // it may be null. resultCode 0 is success, else the RTSP status or a negative transport code.
    using responseHandler = void(TransportRTSPClient* client, int resultCode, char* resultString);

    static TransportRTSPClient* createNew(UsageEnvironment& env, std::shared_ptr<BaseTransport> transport,
                                          int verbosityLevel = 0, const char* applicationName = nullptr);

    void setUserAgentString(const char* userAgent);

    // Each returns the request's CSeq, or 0 when it was not sent. A null handler discards the
    // reply; a null authenticator means the client's own credentials.
    unsigned sendOptionsCommand(responseHandler* handler, Authenticator* authenticator = nullptr);
    unsigned sendDescribeCommand(responseHandler* handler, Authenticator* authenticator = nullptr);
    // streamUsingTCP asks for interleaved RTP; the flags after it are accepted for the call form
    // (no multicast is asked for, and the request is the same either way).
    unsigned sendSetupCommand(MediaSubsession& subsession, responseHandler* handler, bool streamOutgoing = false,
                              bool streamUsingTCP = false, bool forceMulticastOnUnspecified = false,
                              bool optionFlag = true, Authenticator* authenticator = nullptr);
    // Range "npt=0.000-" without absolute times, else "clock=start-end"; Scale and Speed only
    // when not 1.
    unsigned sendPlayCommand(MediaSession& session, responseHandler* handler, const char* absStartTime = nullptr,
                             const char* absEndTime = nullptr, float scale = 1.0f, float speed = 1.0f,
                             bool optionFlag = true, Authenticator* authenticator = nullptr);
    unsigned sendGetParameterCommand(MediaSession& session, responseHandler* handler, const char* parameterName,
                                     Authenticator* authenticator = nullptr);
    unsigned sendSetParameterCommand(MediaSession& session, responseHandler* handler, const char* parameterName,
                                     const char* parameterValue, Authenticator* authenticator = nullptr);
    unsigned sendTeardownCommand(MediaSession& session, responseHandler* handler,
                                 Authenticator* authenticator = nullptr);

    // Requests held until the transport is connected.
    unsigned PendingRequests() const { return unsigned(pending_.size()); }
    void SendPendingRequests();

    // RTSP text from the transport, in any pieces.
    void incomingDataHandler(const char* data, unsigned length);
    // The transport lost its connection: every waiting request fails with code.
    void HandleConnectionLost(int code, const std::string& text);

    const std::string& sessionId() const { return sessionId_; }
    // The session timeout SETUP's reply announced; RTSP's default of 60 s when none did.
    static constexpr unsigned kDefaultSessionTimeout = 60;
    unsigned sessionTimeoutParameter() const { return sessionTimeout_ ? sessionTimeout_ : kDefaultSessionTimeout; }
    const std::string& baseUrl() const { return baseUrl_; }
    const std::string& url() const { return url_; }
    bool supportsGetParameter() const { return supportsGetParameter_; }
    void setSupportsGetParameter(bool supports) { supportsGetParameter_ = supports; }
    const std::shared_ptr<BaseTransport>& Transport() const { return transport_; }
    Authenticator& ClientAuthenticator() { return auth_; }

    // The URL of a subsession's or the session's control attribute, joined to the base by
    // concatenation (query-string bases keep their query).
    static std::string JoinControlUrl(const std::string& base, const std::string& control);

private:
    TransportRTSPClient(UsageEnvironment& env, std::shared_ptr<BaseTransport> transport, int verbosityLevel,
                        const char* applicationName);
    ~TransportRTSPClient() override;

    enum class Method { kOptions, kDescribe, kSetup, kPlay, kGetParameter, kSetParameter, kTeardown };
    struct Request {
        unsigned cseq = 0;
        Method method = Method::kOptions;
        std::string methodName;
        std::string url;
        std::string extraHeaders;
        std::string body;
        std::string contentType;
        responseHandler* handler = nullptr;
        MediaSubsession* subsession = nullptr;
        MediaSession* session = nullptr;
        bool authRetried = false;
        bool needsSession = false;
    };

    static Request MakeRequest(Method method, const char* name, std::string url, responseHandler* handler,
                               MediaSession* session);
    unsigned Submit(Request request, Authenticator* authenticator);
    void Transmit(Request& request);
    void HandleMessage(const RtspMessage& message);
    void HandleReply(Request request, const RtspMessage& reply);
    void Complete(const Request& request, int code, const std::string* text);
    void ApplySetupReply(Request& request, const RtspMessage& reply);
    void ApplyPlayReply(Request& request, const RtspMessage& reply);
    std::string AggregateUrl(const MediaSession& session) const;
    void UseAuthenticator(Authenticator* authenticator);

    std::shared_ptr<BaseTransport> transport_;
    std::string url_;
    std::string baseUrl_;
    std::string userAgent_;
    std::string sessionId_;
    unsigned sessionTimeout_ = 0;
    bool supportsGetParameter_ = false;
    bool opening_ = false;
    unsigned nextCseq_ = 1;
    int nextChannel_ = 0;
    Authenticator auth_;
    std::deque<Request> pending_;
    std::map<unsigned, Request> awaiting_;
    std::string received_;
    std::shared_ptr<bool> alive_;
};

}  // namespace transport
