/*
 * Routes what arrives on an RTSP connection to its receivers and passes reports and status changes
 * to the owner's callbacks. DeliverInterleaved hands a buffer to RtpDeInterleave, whose callbacks
 * lead to the client for text, or through the interleave table to an RTP source or RTCP instance.
 * AddInterleaveRecord must have registered a channel before its packets can be delivered; packets
 * on unknown channels are ignored. Absent callbacks, clients and receivers are tolerated, and what
 * was meant for them is dropped.
 */
#include "platform/rtsp/BaseTransport.h"

#include "platform/rtsp/RtpDeInterleave.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"

namespace transport {

BaseTransport::BaseTransport(UsageEnvironment& env, const ContentStreamUri& uri, Authenticator& auth,
                             std::shared_ptr<Options> options, ReportCallback report, StatusCallback status)
    : env_(env),
      uri_(uri),
      auth_(auth),
      options_(options ? std::move(options) : std::make_shared<Options>()),
      report_(std::move(report)),
      status_(std::move(status))
{
}

BaseTransport::~BaseTransport() = default;

void BaseTransport::ResetTransport()
{
    SetConnectionState(kConnectionNotOpened);
}

bool BaseTransport::AddInterleaveRecord(const std::shared_ptr<InterleaveRecord>& record)
{
    if (!record) return false;
    // One record is stored under both channel numbers, so a packet on either finds the whole pair.
    // Registering a channel again replaces its earlier record.
    interleave_[record->rtpChannel] = record;
    interleave_[record->rtcpChannel] = record;
    return true;
}

const unsigned char* BaseTransport::DeliverInterleaved(const unsigned char* begin, const unsigned char* end,
                                                       const std::function<bool()>& valid)
{
    // valid is asked before each delivery and before a member is touched. Once a handler has made
    // it return false, later parts of the same buffer reach no receiver.
    RtspTextFunction text = [this, &valid](const char* data, unsigned length) {
        if (valid()) DeliverRtspText(data, length);
    };
    InterleavedPacketFunction rtcp = [this, &valid](unsigned channel, const unsigned char* data, unsigned length) {
        if (valid()) DeliverRtcp(channel, data, length);
    };
    InterleavedPacketFunction rtp = [this, &valid](unsigned channel, const unsigned char* data, unsigned length) {
        if (valid()) DeliverRtp(channel, data, length);
    };
    return RtpDeInterleave(begin, end, text, rtcp, rtp);
}

void BaseTransport::DeliverRtcp(unsigned channel, const unsigned char* data, unsigned length)
{
    auto it = interleave_.find(channel);
    if (it == interleave_.end() || !it->second->rtcpInstance) return;
    it->second->rtcpInstance->injectReport(data, length, AddrInfo{});
}

void BaseTransport::DeliverRtp(unsigned channel, const unsigned char* data, unsigned length)
{
    auto it = interleave_.find(channel);
    if (it == interleave_.end()) return;
    // The registered record decides, not the callback that was used: with channels 0 and 1
    // registered for RTP and RTCP, a packet on 1 goes to the RTCP instance.
    if (channel != it->second->rtpChannel) {
        DeliverRtcp(channel, data, length);
        return;
    }
    // Read where it lies: no copy into the source's packet buffer.
    if (TransportRtpSource* source = it->second->rtpSource) source->ProcessPacket(data, length);
}

bool BaseTransport::IsBackchannelSupported() const
{
    return options_->Get("backchannel_audio") == "supported";
}

void BaseTransport::Report(int code, const std::string& text)
{
    if (report_) report_(code, text);
}

void BaseTransport::DetachClient(const TransportRTSPClient* client)
{
    // Only the current client can detach itself; a late call from a replaced one leaves its
    // successor attached.
    if (client_ == client) client_ = nullptr;
}

void BaseTransport::ReportStatus(EConnectionStatus status, EConnectionErrorCode code)
{
    if (status_) status_(status, code);
}

void BaseTransport::DeliverRtspText(const char* data, unsigned length)
{
    if (client_) client_->incomingDataHandler(data, length);
}

void BaseTransport::NotifyConnectionLost(int code, const std::string& text)
{
    if (client_) client_->HandleConnectionLost(code, text);
}

}  // namespace transport
