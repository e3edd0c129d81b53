// Media sessions and subsessions bound to a transport: the subsessions make their RTP source,
// RTCP instance and (over UDP) sockets at initiate, and Register hands their packet routes
// to the transport after SETUP.
#pragma once

#include <memory>
#include <utility>

#include "platform/rtsp/BaseTransport.h"
#include "platform/rtsp/InterleaveRecord.h"
#include "platform/rtsp/MediaSession.h"

namespace transport {

// The largest UDP receive buffer the "RBuffSize" transport option may ask for.
constexpr long kMaxReceiveBuffer = 64L * 1024 * 1024;

class TransportRtpSource;
class TransportRTCPInstance;
class UdpMediaSockets;

class TransportMediaSession : public MediaSession {
public:
    // Null when the text is no SDP; a session without subsessions offers no media.
    static TransportMediaSession* createNew(UsageEnvironment& env, std::shared_ptr<BaseTransport> transport,
                                            const char* sdpDescription);
    const std::shared_ptr<BaseTransport>& Transport() const { return transport_; }

private:
    TransportMediaSession(UsageEnvironment& env, std::shared_ptr<BaseTransport> transport,
                          const SdpDescription& sdp);
    std::shared_ptr<BaseTransport> transport_;
};

class TransportMediaSubsession : public MediaSubsession {
public:
    TransportMediaSubsession(TransportMediaSession& parent, const SdpMedia& sdp);
    ~TransportMediaSubsession() override;

    bool initiate(int useSpecialRTPoffset = -1) override;
    FramedSource* readSource() const override;
    TransportRtpSource* rtpSource() const override { return rtpSource_; }
    TransportRTCPInstance* rtcpInstance() const override { return rtcp_; }

    // Hands the packet routes to the transport; called once SETUP has answered.
    bool Register();

    // For SETUP over UDP: the local ports, opening the sockets when initiate did not.
    bool EnsureUdpSockets();
    int clientPortNum() const;
    // The RTP socket's receive buffer over UDP: the size asked for and the size the system
    // reports (Linux: twice what it grants for data); 0 and 0 without UDP sockets.
    std::pair<int, int> ReceiveBuffer() const;

private:
    TransportMediaSession& session_;
    TransportRtpSource* rtpSource_ = nullptr;
    TransportRTCPInstance* rtcp_ = nullptr;
    std::unique_ptr<UdpMediaSockets> udp_;
    std::shared_ptr<InterleaveRecord> record_;
};

}  // namespace transport
