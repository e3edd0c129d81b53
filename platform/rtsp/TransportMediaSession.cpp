#include "platform/rtsp/TransportMediaSession.h"

#include <cstdlib>

#include "platform/rtsp/Depacketizer.h"
#include "platform/rtsp/StreamsockTransport.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/UdpMediaSockets.h"

namespace transport {

namespace {

struct SubsessionFmtp : FmtpLookup {
    explicit SubsessionFmtp(const MediaSubsession& s) : subsession(s) {}
    std::string Get(const std::string& name) const override { return subsession.attrVal_str(name.c_str()); }
    const MediaSubsession& subsession;
};

constexpr int kDefaultReceiveBuffer = 50000;

// The receive buffer an option asks for: digits only, 1..kMaxReceiveBuffer; the default otherwise.
int ReceiveBufferSize(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return kDefaultReceiveBuffer;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= kMaxReceiveBuffer ? static_cast<int>(value) : kDefaultReceiveBuffer;
}

}  // namespace

TransportMediaSession* TransportMediaSession::createNew(UsageEnvironment& env,
                                                        std::shared_ptr<BaseTransport> transport,
                                                        const char* sdpDescription)
{
    if (!sdpDescription) return nullptr;
    std::optional<SdpDescription> sdp = ParseSdp(sdpDescription);
    if (!sdp) {
        env << "SDP: not a session description\n";
        return nullptr;
    }
    return new TransportMediaSession(env, std::move(transport), *sdp);
}

TransportMediaSession::TransportMediaSession(UsageEnvironment& env, std::shared_ptr<BaseTransport> transport,
                                             const SdpDescription& sdp)
    : MediaSession(env, sdp), transport_(std::move(transport))
{
    for (const SdpMedia& media : sdp.media) {
        if (media.formats.empty()) continue;  // an m= line without formats describes nothing to read
        subsessions_.push_back(std::make_unique<TransportMediaSubsession>(*this, media));
    }
}

TransportMediaSubsession::TransportMediaSubsession(TransportMediaSession& parent, const SdpMedia& sdp)
    : MediaSubsession(parent, sdp), session_(parent)
{
}

TransportMediaSubsession::~TransportMediaSubsession()
{
    // The transport may outlive this subsession: it must find no source behind the record.
    if (record_) {
        record_->rtpSource = nullptr;
        record_->rtcpInstance = nullptr;
    }
    if (udp_) udp_->setReceivers(nullptr, nullptr);
    Medium::close(rtcp_);
    Medium::close(rtpSource_);
}

FramedSource* TransportMediaSubsession::readSource() const
{
    return rtpSource_;
}

bool TransportMediaSubsession::EnsureUdpSockets()
{
    if (udp_ && udp_->ok()) return true;
    auto* stream = dynamic_cast<StreamsockTransport*>(session_.Transport().get());
    sockaddr_storage server{};
    socklen_t length = 0;
    if (!stream || !stream->PeerAddress(server, length)) {
        parentSession().envir() << "UDP media: the server's address is not known\n";
        return false;
    }
    int receiveBuffer = kDefaultReceiveBuffer;
    std::string option = session_.Transport()->GetOptions()->Get("RBuffSize");
    if (!option.empty()) receiveBuffer = ReceiveBufferSize(option);
    udp_ = std::make_unique<UdpMediaSockets>(parentSession().envir(), server, receiveBuffer);
    if (!udp_->ok()) {
        udp_.reset();
        return false;
    }
    udp_->setReceivers(rtpSource_, rtcp_);
    return true;
}

int TransportMediaSubsession::clientPortNum() const
{
    return udp_ ? udp_->rtpPort() : 0;
}

std::pair<int, int> TransportMediaSubsession::ReceiveBuffer() const
{
    return udp_ ? std::make_pair(udp_->receiveBufferAsked(), udp_->receiveBufferGranted()) : std::make_pair(0, 0);
}

bool TransportMediaSubsession::initiate(int)
{
    if (rtpSource_) return true;
    const std::shared_ptr<BaseTransport>& transport = session_.Transport();
    if (!transport) return false;
    std::unique_ptr<Depacketizer> depacketizer = CreateDepacketizer(codecName(), SubsessionFmtp(*this));
    if (!depacketizer) {
        parentSession().envir() << "RTP: no depacketizer for codec \"" << codecName() << "\"\n";
        return false;
    }
    const bool tcp = transport->IsStreamUsingTcp();
    rtpSource_ = TransportRtpSource::createNew(parentSession().envir(), uint8_t(rtpPayloadFormat()),
                                               rtpTimestampFrequency(), std::move(depacketizer), !tcp);
    if (!rtpSource_) return false;
    rtcp_ = TransportRTCPInstance::createNew(parentSession().envir(), rtpSource_, "ravik@127.0.0.1");
    if (!tcp && !EnsureUdpSockets()) {
        Medium::close(rtcp_);
        Medium::close(rtpSource_);
        rtcp_ = nullptr;
        rtpSource_ = nullptr;
        return false;
    }
    return true;
}

bool TransportMediaSubsession::Register()
{
    const std::shared_ptr<BaseTransport>& transport = session_.Transport();
    if (!transport || !setUp) return false;
    if (serverSsrc && rtpSource_) rtpSource_->SetExpectedSsrc(*serverSsrc);
    if (udp_) {
        udp_->setServerPorts(serverRtpPort, serverRtcpPort);
        udp_->setReceivers(rtpSource_, rtcp_);
        if (rtcp_) {
            UdpMediaSockets* udp = udp_.get();
            rtcp_->setSendFunction([udp](const uint8_t* data, unsigned length) { udp->sendRtcp(data, length); });
        }
        return true;
    }
    if (!record_) record_ = std::make_shared<InterleaveRecord>();
    record_->rtpChannel = uint16_t(interleavedRtpChannel < 0 ? 0 : interleavedRtpChannel);
    record_->rtcpChannel = uint16_t(interleavedRtcpChannel < 0 ? record_->rtpChannel + 1 : interleavedRtcpChannel);
    record_->rtpSource = rtpSource_;
    record_->rtcpInstance = rtcp_;
    if (rtcp_) {
        std::weak_ptr<BaseTransport> weak = transport;
        const unsigned char channel = uint8_t(record_->rtcpChannel);
        rtcp_->setSendFunction([weak, channel](const uint8_t* data, unsigned length) {
            if (auto t = weak.lock()) t->SendInterleaved(data, length, channel);
        });
    }
    return transport->RegisterSubsession(record_);
}

}  // namespace transport
