/*
 * Drives one RTSP session for a device's stream, from opening the transport through OPTIONS and
 * DESCRIBE to teardown, using a live555 scheduler and environment of its own. Replies reach static
 * functions that look up the handler by client in RtspClientRoutingTable, so a reply whose route
 * has been removed is ignored. state_ links the callbacks to the polling loop: transport callbacks
 * and reply functions set it, and the next FdSet acts on it by sending queued requests or closing
 * the stream. The caller is expected to alternate FdSet and Perform, since requests, replies and
 * the final close advance there.
 */
#include "rtsp/HolticRtspCommandHandler.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/rtsp/Authenticator.h"
#include "platform/rtsp/FdSetTaskScheduler.h"
#include "platform/rtsp/GroupsockTransport.h"
#include "platform/rtsp/Options.h"
#include "platform/rtsp/StreamsockTransport.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "platform/rtsp/TransportMediaSession.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/UsageEnvironment.h"
#include "plugin/HostMessages.h"
#include "rtsp/RtspClientRoutingTable.h"
#include "transport/CurlTransport.h"

namespace {

constexpr const char* kTransportOptionBase = "IP=V4,Protocol=tcp,RBuffSize=50000";
constexpr const char* kDefaultUserAgent = "e (LIVE555 Streaming Media v2016.11.28)";

pt::datetime ServerNow()
{
    return pt::now(true);
}

// The reply functions own the result text.
using ResultText = std::unique_ptr<char[]>;

}  // namespace

// The text for log lines. PLAYING is printed for kRtspPlaySent, and OnPlayResponse does not change
// the state, so the word in a log is no proof that the server has answered PLAY.
const char* RtspSessionStateName(RtspSessionState state)
{
    switch (state) {
    case kRtspClosed: return "CLOSED";
    case kRtspTransportRestarting: return "TRANSPORT_RESTARTING";
    case kRtspTransportConnected: return "TRANSPORT_CONNECTED";
    case kRtspOptionsSent: return "OPTIONS_SENT";
    case kRtspDescribeSent: return "DESCRIBE_SENT";
    case kRtspSetupSent: return "SETUP_SENT";
    case kRtspPlaySent: return "PLAYING";
    case kRtspTornDown: return "TORN_DOWN";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "UNKNOWN";
}

// Matches without regard to case, so "get_parameter" gives kKeepAliveGetParameter. Text that
// matches no name, the empty string included, gives kKeepAliveUnrecognised, which SendKeepAlive
// handles like Auto.
KeepAliveMode ParseKeepAliveMode(const std::string& text)
{
    static const struct {
        const char* name;
        KeepAliveMode mode;
    } kModes[] = {{"GET_PARAMETER", kKeepAliveGetParameter},
                  {"SET_PARAMETER", kKeepAliveSetParameter},
                  {"OPTIONS", kKeepAliveOptions},
                  {"None", kKeepAliveNone},
                  {"Auto", kKeepAliveAuto}};
    // strcasecmp stops at the first NUL, so the length is compared too: a string holding "None", a
    // NUL and more bytes would otherwise pass for "None".
    for (const auto& m : kModes)
        if (strcasecmp(text.c_str(), m.name) == 0 && text.size() == std::strlen(m.name)) return m.mode;
    return kKeepAliveUnrecognised;
}

HolticRtspCommandHandler::HolticRtspCommandHandler(int32_t deviceNumber, int32_t channelNumber, int32_t streamIndex,
                                                   RtspSessionListener* listener)
    : deviceNumber_(deviceNumber),
      channelNumber_(channelNumber),
      streamIndex_(streamIndex),
      listener_(listener),
      videoBuffer_(kVideoBufferConfig),
      audioBuffer_(kAudioBufferConfig),
      metadataBuffer_(kMetadataBufferConfig),
      userdataBuffer_(kUserdataBufferConfig),
      clock_(&ServerNow)
{
    // The environment is built on the scheduler, so the scheduler comes first here and goes last
    // in the destructor.
    scheduler_.reset(FdSetTaskScheduler::createNew());
    env_ = BasicUsageEnvironment::createNew(*scheduler_);
    // The media layer's lines are about this stream: they begin with its address.
    env_->setLogCallback(
        [this](const std::string& line) { ipPlugin::Log(LogInfo, "%s - %s", LogAddress().c_str(), line.c_str()); });
    // Runs last because it logs and releases through members that must already exist.
    Reset();
}

HolticRtspCommandHandler::~HolticRtspCommandHandler()
{
    // Client, session and transport go first: their sockets and timers live in the scheduler.
    Shutdown();
    // Shutdown returns early without a client, but CreateClient can leave a transport behind when
    // no client came of it. Its callbacks capture this, so it is dropped here in either case.
    transport_.reset();
    // No route may still lead to this object once it is gone.
    RtspClientRoutingTable::Instance().RemoveDriver(this);
    if (env_) env_->reclaim();
    env_ = nullptr;
    scheduler_.reset();
}

bool HolticRtspCommandHandler::AcceptSubsession(MediaSubsession&)
{
    return true;
}

void HolticRtspCommandHandler::OnUserData(const uint8_t*, uint32_t, const timeval&) {}

void HolticRtspCommandHandler::OnMetadata(const uint8_t*, uint32_t, const timeval&) {}

uint32_t HolticRtspCommandHandler::OnRtpExtensionData(const uint8_t*, uint32_t length, uint16_t)
{
    return length;
}

// Called after a successful OPTIONS, DESCRIBE or PLAY reply; it does nothing here.
void HolticRtspCommandHandler::OnRtspProgress() {}

std::string HolticRtspCommandHandler::LogAddress() const
{
    return uri_.GetLogAddress();
}

// The clock counts milliseconds, hence the division: 5999 ms after the Unix epoch gives 5.
int64_t HolticRtspCommandHandler::NowSeconds() const
{
    return (clock_() - pt::kUnixEpoch) / 1000;
}

// Setting the current state again is silent, so the log holds one line per change.
void HolticRtspCommandHandler::SetState(RtspSessionState state)
{
    if (state == state_) return;
    state_ = state;
    ipPlugin::Log(LogInfo, "%s - RTSP session %d/%d/%d -> %s", LogAddress().c_str(), deviceNumber_,
                  channelNumber_, streamIndex_, RtspSessionStateName(state));
}

// Returns the handler to its unconfigured state: address, per-address overrides, packet handlers
// and setup results. It does not close the client or session; Shutdown and CloseStream do that.
void HolticRtspCommandHandler::Reset()
{
    // Comes before uri_.Clear() because the log line for the change takes its address from uri_.
    SetState(kRtspClosed);
    uri_.Clear();
    plainRtspFallback_ = false;
    started_ = false;
    ReleasePacketHandlers();
    lastKeepAlive_ = 0;
    firstVideo_ = FirstTime();
    firstAudio_ = FirstTime();
    firstMetadata_ = FirstTime();
    streamIndexOverride_ = -1;
    trackOverride_ = -1;
    audioExcluded_ = false;
    metadataExcluded_ = false;
    getParameterOverride_ = false;
    rrOverride_ = false;
    extensionDataForwarding_ = false;
    backchannelAllowed_ = false;
    receiveBufferHint_ = 0;
    foundVideo_.clear();
    foundAudio_.clear();
    foundMetadata_.clear();
    setupLog_.clear();
    videoSetUp_ = audioSetUp_ = backchannelSetUp_ = metadataSetUp_ = false;
}

// Opens the connection and starts the timing records afresh. Connect only gets the first request
// under way; the rest of the session advances through FdSet and Perform.
void HolticRtspCommandHandler::Start()
{
    started_ = false;
    setupLog_.clear();
    videoLossGated_ = false;
    mediaWhileDropping_ = false;
    Connect();
    // Keep-alive time counts from the start of the session, not from the 0 that Reset leaves.
    lastKeepAlive_ = NowSeconds();
    started_ = true;
    firstVideo_ = FirstTime();
    firstAudio_ = FirstTime();
    firstMetadata_ = FirstTime();
    videoTimes_.Clear();
    audioTimes_.Clear();
    metadataTimes_.Clear();
    latestVideoMs_ = latestAudioMs_ = 0;
}

void HolticRtspCommandHandler::Stop()
{
    Shutdown();
    // The client is gone: a state it left (TRANSPORT_CONNECTED) would make the next pass, or the
    // next Start, take a new client for a connected one with nothing to send.
    SetState(kRtspClosed);
    started_ = false;
}

// Serves two moments. On a fresh start it creates the client and issues OPTIONS; when FdSet finds
// the transport connected, it sends the requests that the client still holds.
void HolticRtspCommandHandler::Connect()
{
    // A client that is neither freshly connected nor torn down is in mid-session: it is shut down
    // here, and this call opens no replacement.
    if (state_ != kRtspTransportConnected && state_ != kRtspTornDown && client_) {
        Shutdown();
        started_ = false;
        return;
    }
    CreateClient();
    if (!client_) return;
    // CreateClient keeps an existing client, so this is normally the client whose OPTIONS was
    // issued before the connection was up. With nothing pending there is no request to continue
    // with, and the session is marked torn down for FdSet to close.
    if (state_ == kRtspTransportConnected) {
        if (client_->PendingRequests()) {
            SetState(kRtspOptionsSent);
            client_->SendPendingRequests();
        } else {
            SetState(kRtspTornDown);
        }
        return;
    }
    SetState(kRtspOptionsSent);
    // Without a configured agent the client keeps its own string; kDefaultUserAgent goes into the
    // transport options only.
    if (!userAgent_.empty()) client_->setUserAgentString(userAgent_.c_str());
    client_->sendOptionsCommand(OnOptionsResponse, authenticator_.get());
}

// Builds the options, credentials, transport and client for uri_, in that order, since each
// transport takes the options and authenticator as arguments. An existing client is kept, so
// SendDescribe can call this freely. On failure client_ stays null, which callers must check.
void HolticRtspCommandHandler::CreateClient()
{
    if (client_ || !env_) return;
    RtspClientRoutingTable& routes = RtspClientRoutingTable::Instance();
    routes.RemoveFirstOfStream(deviceNumber_, channelNumber_, streamIndex_);

    options_ = std::make_shared<transport::Options>(kTransportOptionBase);
    options_->Upsert("http_version", http10_ ? "1.0" : "1.1");
    if (!applicationName_.empty()) options_->Upsert("application_name", applicationName_);
    options_->Upsert("user_agent", userAgent_.empty() ? kDefaultUserAgent : userAgent_);
    // Both flags must be set before the server is offered a backchannel.
    options_->Upsert("backchannel_audio", backchannelAllowed_ && backchannelEnabled_ ? "supported" : "unsupported");

    // The flag is reused for each option and copied only when GetBoolOption returns true, so an
    // option missing from the address leaves its member as it was.
    bool flag = false;
    if (uri_.GetBoolOption("embed_port", flag)) uri_.embedPort_ = flag;
    if (uri_.GetBoolOption("getparameter_override", flag)) getParameterOverride_ = flag;
    if (uri_.GetBoolOption("RR_override", flag)) rrOverride_ = flag;

    const auto& fragment = uri_.Options();
    auto alive = fragment.find("tunnel_alive");
    if (alive != fragment.end()) {
        keepAliveMode_ = ParseKeepAliveMode(alive->second);
        // A mode outside the range Auto to Options also turns receiver reports off.
        if (keepAliveMode_ < kKeepAliveAuto || keepAliveMode_ > kKeepAliveOptions)
            options_->Upsert("post_receiver_reports", "false");
    }
    if (rrOverride_) options_->Upsert("post_receiver_reports", "false");
    if (uri_.GetBoolOption("embed_credentials", flag)) uri_.embedCredentials_ = flag;
    auto tunnelPort = fragment.find("tunnel_port");
    if (tunnelPort != fragment.end()) {
        char* end = nullptr;
        // strtoul signals overflow through errno and does not clear it on success, so an old value
        // would make a good port look bad.
        errno = 0;
        unsigned long port = std::strtoul(tunnelPort->second.c_str(), &end, 10);
        // The whole text must be a number that fits 16 bits. "8080" gives 8080; "80a" stops at the
        // "a", "70000" exceeds 65535 and an empty value has no digits, so these three give 0.
        const bool parsed = end != tunnelPort->second.c_str() && *end == '\0' && errno == 0 && port <= 0xFFFF;
        uri_.tunnelPort_ = parsed ? static_cast<uint16_t>(port) : 0;
    }

    if (!authenticator_) authenticator_ = std::make_unique<Authenticator>();
    // The false tells live555 that the password is plain text and not an MD5 digest.
    authenticator_->setUsernameAndPassword(uri_.user_.c_str(), uri_.password_.c_str(), false);
    transport_.reset();

    // After a 404 from the transport, plain RTSP over TCP on the address's own RTSP port.
    transport::ContentStreamFragmentUri copy = uri_;
    // The fallback changes only the copy: uri_ keeps its type and tunnel port. An address that
    // names its transport explicitly never falls back.
    if (plainRtspFallback_ && !copy.HasTransportOverride()) {
        copy.type_ = kUriTypeRtsp;
        copy.tunnelPort_ = 0;
        getParameterOverride_ = false;
    }

    // Both callbacks capture this, so the transport must not report after the handler is gone; the
    // teardown paths reset it for that reason.
    auto report = [this](int code, const std::string& text) { OnRtspError(code, text); };
    auto status = [this](transport::EConnectionStatus s, transport::EConnectionErrorCode e) {
        OnConnectionStatus(s, e);
    };
    switch (copy.type_) {
    case kUriTypeRtsp:
    case kUriTypeTcp:
        transport_ = std::make_shared<transport::StreamsockTransport>(*env_, copy, *authenticator_, options_,
                                                                      report, status);
        break;
    case kUriTypeUdp:
        transport_ = std::make_shared<transport::GroupsockTransport>(*env_, copy, *authenticator_, options_,
                                                                     report, status);
        break;
    case kUriTypeTunnel:
    case kUriTypeSecureTunnel:
        // Set before the transport is constructed, because both tunnel types share CurlTransport
        // and differ only in this option.
        options_->Upsert("secure", copy.type_ == kUriTypeSecureTunnel ? "true" : "false");
        transport_ = std::make_shared<transport::CurlTransport>(*env_, copy, *authenticator_, options_, report,
                                                                status);
        break;
    default:
        break;
    }
    // An address type without a transport ends here with client_ null, and the listener is told
    // kUriTypeUnknown.
    if (!transport_) {
        if (listener_) listener_->OnTransportChosen(deviceNumber_, kUriTypeUnknown);
        return;
    }
    if (listener_) listener_->OnTransportChosen(deviceNumber_, copy.type_);
    client_ = transport::TransportRTSPClient::createNew(*env_, transport_, 0,
                                                        applicationName_.empty() ? nullptr : applicationName_.c_str());
    // The reply functions are static and receive only the client; without this entry they could
    // not find the handler and would drop each reply.
    if (client_) routes.Add(client_, this);
}

void HolticRtspCommandHandler::SendDescribe()
{
    CreateClient();
    if (!client_) return;
    SetState(kRtspDescribeSent);
    client_->sendDescribeCommand(OnDescribeResponse, authenticator_.get());
}

// Common entry of the OPTIONS, DESCRIBE and PLAY replies. Null means stop, either because the
// client has no route any more, which passes silently, or because the request failed, which is
// logged and recorded first. The state is left alone on failure.
HolticRtspCommandHandler* HolticRtspCommandHandler::Succeeded(transport::TransportRTSPClient* client,
                                                              const char* request, int code, const char* text)
{
    HolticRtspCommandHandler* self = RtspClientRoutingTable::Instance().Find(client);
    if (!self || code == 0) return self;
    self->ReportFailureCause(request, code, text);
    self->RecordError(code, (std::string("RTSP ") + request).c_str(), text);
    return nullptr;
}

void HolticRtspCommandHandler::OnOptionsResponse(transport::TransportRTSPClient* client, int code, char* text)
{
    ResultText result(text);
    HolticRtspCommandHandler* self = Succeeded(client, "OPTIONS", code, result.get());
    if (!self) return;
    // The text lists the methods the server supports. The automatic keep-alive mode reads this
    // flag to choose between GET_PARAMETER and SET_PARAMETER.
    if (result.get() && std::strstr(result.get(), "GET_PARAMETER")) client->setSupportsGetParameter(true);
    self->OnRtspProgress();
    // DESCRIBE follows directly from the OPTIONS reply, on the same client.
    self->SendDescribe();
    self->foundVideo_.clear();
    self->foundAudio_.clear();
    self->foundMetadata_.clear();
}

// Turns the SDP answer into a media session and starts on its subsessions. An SDP that yields no
// session, or one without subsessions, shuts the connection down.
void HolticRtspCommandHandler::OnDescribeResponse(transport::TransportRTSPClient* client, int code, char* text)
{
    ResultText result(text);
    HolticRtspCommandHandler* self = Succeeded(client, "DESCRIBE", code, result.get());
    if (!self) return;
    self->OnRtspProgress();
    // A repeated DESCRIBE replaces the session. The iterator walks the old one, so it is dropped
    // before a new one is made.
    if (self->session_) Medium::close(self->session_);
    self->iterator_.reset();
    self->session_ = transport::TransportMediaSession::createNew(*self->env_, self->transport_,
                                                                 result.get() ? result.get() : "");
    if (self->session_ && self->session_->subsessionCount() > 0) {
        self->iterator_ = std::make_unique<MediaSubsessionIterator>(*self->session_);
        self->videoSetUp_ = self->audioSetUp_ = self->backchannelSetUp_ = self->metadataSetUp_ = false;
        self->HandleRtspSetupState();
        return;
    }
    self->Shutdown();
}

void HolticRtspCommandHandler::OnPlayResponse(transport::TransportRTSPClient* client, int code, char* text)
{
    ResultText result(text);
    HolticRtspCommandHandler* self = Succeeded(client, "PLAY", code, result.get());
    if (!self) return;
    self->failures_.End();
    self->OnRtspProgress();
}

// Does not use Succeeded, because a refused TEARDOWN ends the session as well: the state becomes
// TORN_DOWN whatever the code. The client is not closed inside its own reply; the next FdSet does
// that through CloseStream.
void HolticRtspCommandHandler::OnTeardownResponse(transport::TransportRTSPClient* client, int code, char* text)
{
    ResultText result(text);
    RtspClientRoutingTable& routes = RtspClientRoutingTable::Instance();
    HolticRtspCommandHandler* self = routes.Find(client);
    if (!self) return;
    self->SetState(kRtspTornDown);
    if (code != 0) self->RecordError(code, "RTSP TEARDOWN", result.get());
    routes.Remove(client);
}

// Keeps the error that matters most: a warning never replaces a stored failure, while a failure
// replaces anything. With text the result reads like "RTSP DESCRIBE: Not Found", without it like
// "RTSP DESCRIBE error code 404".
void HolticRtspCommandHandler::RecordError(int32_t code, const char* context, const char* text)
{
    if (IsStreamWarningCode(code) && IsStreamFailureCode(lastError_.code)) return;
    lastError_.code = code;
    if (text && *text)
        lastError_.text = std::string(context) + ": " + text;
    else
        lastError_.text = std::string(context) + " error code " + std::to_string(code);
}

// Same precedence as the overload above, but a missing text gives "context: error code 404", with
// the colon.
void HolticRtspCommandHandler::RecordError(int32_t code, const std::string& context, const std::string& text)
{
    if (IsStreamWarningCode(code) && IsStreamFailureCode(lastError_.code)) return;
    lastError_.code = code;
    lastError_.text = text.empty() ? context + ": error code " + std::to_string(code) : context + ": " + text;
}

void HolticRtspCommandHandler::ReportFailureCause(const char* request, int code, const char* reason)
{
    std::string asked;
    // Only a SETUP failure depends on how the media was to be carried, so only then is the
    // requested transport named in the message.
    if (std::strcmp(request, "SETUP") == 0 && transport_) {
        if (transport_->IsHttpTunnel())
            asked = "RTP over the HTTP tunnel";
        else
            asked = transport_->IsStreamUsingTcp() ? "RTP over TCP" : "RTP over UDP";
    }
    const std::string cause = DescribeRequestFailure(request, code, reason ? reason : "", asked);
    // Note decides whether this cause is worth a log line; RecordError stores the error separately
    // in either case.
    if (failures_.Note(cause)) ipPlugin::Log(LogError, "%s - %s", LogAddress().c_str(), cause.c_str());
}

// With a listener the error goes to it alone and lastError_ stays unchanged; without one it is
// recorded here.
void HolticRtspCommandHandler::OnRtspError(int code, const std::string& text)
{
    // Takes effect when CreateClient next builds a transport, not on the current connection.
    if (code == 404) plainRtspFallback_ = true;
    if (listener_) {
        listener_->OnError(code, text);
        return;
    }
    RecordError(code, transport_ ? transport_->GetName() : "Transport", text.c_str());
}

// Only records the change. No request is sent from inside the transport's callback; FdSet sees the
// connected state and calls Connect. Other statuses leave the state as it is.
void HolticRtspCommandHandler::OnConnectionStatus(int status, int)
{
    if (status == transport::kConnectionRestarting)
        SetState(kRtspTransportRestarting);
    else if (status == transport::kConnectionConnected)
        SetState(kRtspTransportConnected);
}

// Advances the state machine and then collects the descriptors to wait on. It gives the highest
// descriptor, or -1 when there is nothing to wait for, which includes a session that has just been
// closed.
int HolticRtspCommandHandler::FdSet(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptSet)
{
    // The first request goes out and the session's sockets join this same pass, so its reply is
    // read as soon as it arrives.
    if (state_ == kRtspTransportConnected) {
        Connect();
        // Connect found nothing to send. The client is still there and is closed by the next call,
        // through the branch below.
        if (state_ == kRtspTornDown) return -1;
    }
    if (state_ == kRtspTornDown) {
        CloseStream();
        return -1;
    }
    if (!scheduler_) return -1;
    const int highest = scheduler_->fdset(readSet, writeSet, exceptSet);
    return highest < 0 ? -1 : highest;
}

int HolticRtspCommandHandler::Perform(DescriptorSet* readSet, DescriptorSet* writeSet,
                                      DescriptorSet* exceptSet)
{
    // Cleared so that an error left by earlier socket work is not taken for one of this pass.
    errno = 0;
    if (scheduler_) scheduler_->perform(readSet, writeSet, exceptSet);
    return 0;
}

// Sends one keep-alive request without a reply handler, so its result is not looked at. It needs
// an open session; deciding when one is due is the caller's task.
void HolticRtspCommandHandler::SendKeepAlive(transport::TransportRTSPClient* client)
{
    if (!client || !session_) return;
    // The configured mode applies to HTTP tunnels only; other transports use Auto.
    const bool configured = transport_ && transport_->IsHttpTunnel();
    KeepAliveMode mode = configured ? keepAliveMode_ : kKeepAliveAuto;
    switch (mode) {
    case kKeepAliveGetParameter:
        client->sendGetParameterCommand(*session_, nullptr, nullptr);
        break;
    case kKeepAliveSetParameter:
        client->sendSetParameterCommand(*session_, nullptr, "", "");
        break;
    case kKeepAliveOptions:
        client->sendOptionsCommand(nullptr);
        break;
    case kKeepAliveNone:
        break;
    default:
        // Auto, and any unrecognised setting: GET_PARAMETER if the OPTIONS reply listed it,
        // otherwise SET_PARAMETER.
        if (client->supportsGetParameter())
            client->sendGetParameterCommand(*session_, nullptr, nullptr);
        else
            client->sendSetParameterCommand(*session_, nullptr, nullptr, nullptr);
        break;
    }
}

// Closes the session before the client it was set up with, then drops the transport before the
// authenticator it was built with. Packet handlers and buffers are left to the callers.
void HolticRtspCommandHandler::ReleaseSessionObjects()
{
    if (session_) Medium::close(session_);
    session_ = nullptr;
    if (client_) {
        RtspClientRoutingTable::Instance().Remove(client_);
        Medium::close(client_);
    }
    client_ = nullptr;
    // The connection ends with its client, so nothing of this session reports afterwards.
    transport_.reset();
    authenticator_.reset();
    // The subsessions belong to the session closed above. GetSubsessionSdpLines and
    // DetachVideoTarget test these pointers, so they must not outlive it.
    videoSubsession_ = audioSubsession_ = backchannelSubsession_ = metadataSubsession_ = nullptr;
    videoInitiated_ = audioInitiated_ = metadataInitiated_ = false;
}

// Ends the session at once, without waiting for the server. It leaves state_ alone, so a caller
// that needs CLOSED sets it, as Stop does. Without a client it does nothing.
void HolticRtspCommandHandler::Shutdown()
{
    if (!client_) return;
    // The route goes before TEARDOWN is sent, so a reply to it finds no handler and cannot change
    // the state of a later session.
    RtspClientRoutingTable::Instance().Remove(client_);
    if (session_) client_->sendTeardownCommand(*session_, OnTeardownResponse);
    // Closing the session ends its sources, which write into the packet handlers, so it precedes
    // the release of the handlers and buffers.
    ReleaseSessionObjects();
    videoHandler_.reset();
    audioHandler_.reset();
    metadataHandler_.reset();
    iterator_.reset();
    videoBuffer_.Release();
    audioBuffer_.Release();
    metadataBuffer_.Release();
    userdataBuffer_.Release();
}

// The video source writes into the video handler no more (before the handler goes).
void HolticRtspCommandHandler::DetachVideoTarget()
{
    if (videoSubsession_ && videoSubsession_->rtpSource()) videoSubsession_->rtpSource()->SetUnitTarget(nullptr);
}

// Unlike Shutdown this also works without a client and calls Reset on each handler before
// destroying it. After ReleaseSessionObjects the subsession pointers are null and the detach has
// nothing to do.
void HolticRtspCommandHandler::ReleasePacketHandlers()
{
    DetachVideoTarget();
    if (videoHandler_) {
        userdataBuffer_.Release();
        videoBuffer_.Release();
        videoHandler_->Reset();
        videoHandler_.reset();
    }
    if (audioHandler_) {
        audioBuffer_.Release();
        audioHandler_->Reset();
        audioHandler_.reset();
    }
    if (metadataHandler_) {
        metadataBuffer_.Release();
        metadataHandler_->Reset();
        metadataHandler_.reset();
    }
    iterator_.reset();
}

// Last step of an orderly teardown, reached from FdSet once the state is TORN_DOWN. The client
// check makes a second call harmless, so the completion is not reported twice.
void HolticRtspCommandHandler::CloseStream()
{
    if (!client_) return;
    SetState(kRtspClosed);
    ReleaseSessionObjects();
    ReleasePacketHandlers();
    if (teardownCompletion_) {
        // Moved out and cleared before the call, so a completion that registers another one
        // neither loses it nor runs again itself.
        TeardownCompletion completion = std::move(teardownCompletion_);
        teardownCompletion_ = nullptr;
        completion(0, "Stream Torndown");
    }
}

// Asks the server to end the session and returns without waiting. The reply sets TORN_DOWN, and
// the next FdSet then closes the stream.
void HolticRtspCommandHandler::Teardown()
{
    if (!client_) return;
    // live555 returns the request's sequence number, or 0 if it could not be sent. With no session
    // or a 0 no reply will come, so the state is set here instead.
    if (session_ && client_->sendTeardownCommand(*session_, OnTeardownResponse) != 0) return;
    SetState(kRtspTornDown);
    RtspClientRoutingTable::Instance().Remove(client_);
}

void HolticRtspCommandHandler::Teardown(TeardownCompletion completion)
{
    teardownCompletion_ = std::move(completion);
    Teardown();
}

// "application" is the SDP media name under which metadata also goes. The result is null for
// another name or a subsession not present; the text belongs to the subsession and ends with the
// session.
const char* HolticRtspCommandHandler::GetSubsessionSdpLines(const std::string& medium) const
{
    const MediaSubsession* subsession = nullptr;
    if (medium == "video")
        subsession = videoSubsession_;
    else if (medium == "audio")
        subsession = audioSubsession_;
    else if (medium == "metadata" || medium == "application")
        subsession = metadataSubsession_;
    return subsession ? subsession->savedSDPLines() : nullptr;
}

// Gives the value of the first matching line, or an empty string. The key is everything before the
// colon and is case-sensitive: "a=rtpmap" on "a=rtpmap:96 H264/90000" gives "96 H264/90000".
std::string HolticRtspCommandHandler::GetSubsessionSdpAttribute(const std::string& medium,
                                                                const std::string& key) const
{
    const char* lines = GetSubsessionSdpLines(medium);
    if (!lines) return std::string();
    const std::string text(lines);
    size_t start = 0;
    // After a final CRLF start equals the text size; substr still allows that and yields an empty
    // line, and the loop then ends.
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = line.find(':');
        // A line counts only if it holds exactly one colon; one with a second colon in its value
        // is passed over.
        if (colon != std::string::npos && line.find(':', colon + 1) == std::string::npos &&
            line.compare(0, colon, key) == 0)
            return line.substr(colon + 1);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return std::string();
}

std::string HolticRtspCommandHandler::GetSessionText() const
{
    return session_ ? std::string(session_->sessionName()) : std::string();
}

// Reads and clears the flag, so each call tells whether media arrived since the previous one. A
// second call straight after gives false.
bool HolticRtspCommandHandler::TakeMediaWhileDropping()
{
    const bool arrived = mediaWhileDropping_;
    mediaWhileDropping_ = false;
    return arrived;
}

// Reads and clears in the same way, so a start is reported to one caller only.
bool HolticRtspCommandHandler::TakeReadingStarted()
{
    const bool started = readingStarted_;
    readingStarted_ = false;
    return started;
}
