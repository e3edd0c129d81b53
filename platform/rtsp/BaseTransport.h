// The interface between the RTSP client and whatever carries its bytes: TCP with interleaved
// media (StreamsockTransport), TCP with UDP media (GroupsockTransport), or an HTTP tunnel
// implemented elsewhere.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/rtsp/Authenticator.h"
#include "platform/rtsp/ConnectionStatus.h"
#include "platform/rtsp/ContentStreamUri.h"
#include "platform/rtsp/InterleaveRecord.h"
#include "platform/rtsp/Options.h"
#include "platform/rtsp/UsageEnvironment.h"

namespace transport {

class TransportRTSPClient;

class BaseTransport : public std::enable_shared_from_this<BaseTransport> {
public:
    using ReportCallback = std::function<void(int code, const std::string& text)>;
    using StatusCallback = std::function<void(EConnectionStatus status, EConnectionErrorCode code)>;

    BaseTransport(UsageEnvironment& env, const ContentStreamUri& uri, Authenticator& auth,
                  std::shared_ptr<Options> options, ReportCallback report, StatusCallback status);
    virtual ~BaseTransport();
    BaseTransport(const BaseTransport&) = delete;
    BaseTransport& operator=(const BaseTransport&) = delete;

    virtual const char* GetName() const = 0;
    // Starts connecting; the status callback tells when requests can go (status 2).
    virtual int Open() = 0;
    // Sends one RTSP request; the client becomes the receiver of RTSP text. Returns the count
    // of bytes accepted, or a negative value.
    virtual int SendRequest(const char* request, unsigned length, TransportRTSPClient* client) = 0;
    virtual bool RegisterSubsession(const std::shared_ptr<InterleaveRecord>& record) = 0;
    // Sends one packet framed for its channel; returns 1 when it was queued or sent, else 0.
    virtual int SendInterleaved(const unsigned char* data, unsigned length, unsigned char channel) = 0;
    // Drops the connection; the next Open starts again.
    virtual void ResetTransport();
    virtual int GetConnectionState() const { return connectionState_; }
    virtual const ContentStreamUri& GetStreamUri() const { return uri_; }
    virtual bool IsStreamUsingTcp() const = 0;
    virtual bool IsHttpTunnel() const { return false; }
    virtual bool IsSecure() const { return false; }
    virtual bool IsBackchannelSupported() const;
    virtual std::string GetFirstText() const { return firstText_; }
    virtual std::string GetSecondText() const { return secondText_; }
    virtual void Report(int code, const std::string& text);

    // The client receives RTSP text and connection loss from its creation until it closes.
    void AttachClient(TransportRTSPClient* client) { client_ = client; }
    void DetachClient(const TransportRTSPClient* client);
    TransportRTSPClient* Client() const { return client_; }
    const Authenticator& GetAuthenticator() const { return auth_; }
    const std::shared_ptr<Options>& GetOptions() const { return options_; }
    UsageEnvironment& Env() const { return env_; }

protected:
    void SetClient(TransportRTSPClient* client) { client_ = client; }
    // The one change of the connection state: kConnectionNotOpened or an EConnectionStatus.
    void SetConnectionState(int state) { connectionState_ = state; }
    // The interleaved channels of a subsession (its RTP and its RTCP channel) for delivery.
    bool AddInterleaveRecord(const std::shared_ptr<InterleaveRecord>& record);
    // Splits received bytes into RTSP text for the client and "$"-framed packets for the
    // subsessions, while valid() holds (a delivery may close the connection). Returns the end of
    // what was consumed: an incomplete element stays for the next call.
    const unsigned char* DeliverInterleaved(const unsigned char* begin, const unsigned char* end,
                                            const std::function<bool()>& valid);
    // A packet of an interleaved channel to its subsession; whatever arrives on an RTCP channel
    // is RTCP, whatever its type byte says.
    void DeliverRtp(unsigned channel, const unsigned char* data, unsigned length);
    void DeliverRtcp(unsigned channel, const unsigned char* data, unsigned length);
    void ReportStatus(EConnectionStatus status, EConnectionErrorCode code);
    // Hands received RTSP text to the client, if one is attached.
    void DeliverRtspText(const char* data, unsigned length);
    // Tells the client that the connection is gone: its waiting requests fail with code.
    void NotifyConnectionLost(int code, const std::string& text);

    UsageEnvironment& env_;
    ContentStreamUri uri_;
    Authenticator auth_;
    std::shared_ptr<Options> options_;
    ReportCallback report_;
    StatusCallback status_;
    std::string firstText_;
    std::string secondText_;

private:
    TransportRTSPClient* client_ = nullptr;
    int connectionState_ = kConnectionNotOpened;
    std::map<unsigned, std::shared_ptr<InterleaveRecord>> interleave_;
};

}  // namespace transport
