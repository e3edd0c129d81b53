#include "platform/rtsp/BaseTransport.h"

#include "platform/rtsp/TransportRTSPClient.h"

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
