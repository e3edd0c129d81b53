/*
 * Turns each send call into a Request that Submit either transmits at once or queues while the
 * transport connects. Transmit files a copy under its CSeq, incomingDataHandler cuts the received
 * bytes into messages, and HandleMessage finds the matching Request. HandleReply then updates the
 * session id and base URL that later requests are built from, before Complete runs the reply
 * function. That function may destroy the client, so loops that go on after a callback hold a copy
 * of alive_ and test it before touching a member.
 */
#include "platform/rtsp/TransportRTSPClient.h"

#include <cstdio>
#include <cstring>

#include "platform/rtsp/AuthChallenge.h"
#include "platform/rtsp/MediaSession.h"
#include "platform/rtsp/RtspHeaders.h"
#include "platform/rtsp/TransportMediaSession.h"

namespace transport {

namespace {

// Caps what may pile up in received_ while no end of headers has been found.
constexpr size_t kMaxHeaderBlock = 65536;
// A reply that declares a longer body than this has its header block discarded instead of being
// waited for.
constexpr size_t kMaxBody = 4 * 1024 * 1024;

// Reply text handed to a reply function, which releases it with delete[].
char* NewResultText(const std::string& text)
{
    // One byte more than the text for the terminator, so an empty text still gives a valid empty C
    // string rather than null.
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

bool IsAbsoluteUrl(const std::string& url)
{
    return StartsWithIgnoreCase(url, "rtsp://") || StartsWithIgnoreCase(url, "rtsps://") ||
           StartsWithIgnoreCase(url, "rtspu://");
}

}  // namespace

// Returns null without a transport, because the constructor dereferences it at once.
TransportRTSPClient* TransportRTSPClient::createNew(UsageEnvironment& env, std::shared_ptr<BaseTransport> transport,
                                                    int verbosityLevel, const char* applicationName)
{
    if (!transport) return nullptr;
    return new TransportRTSPClient(env, std::move(transport), verbosityLevel, applicationName);
}

// The transport is moved into transport_ first, so auth_ has to be read through the member and not
// the emptied parameter. This order holds because transport_ is declared before auth_ in the
// class.
TransportRTSPClient::TransportRTSPClient(UsageEnvironment& env, std::shared_ptr<BaseTransport> transport, int,
                                         const char* applicationName)
    : Medium(env),
      transport_(std::move(transport)),
      auth_(transport_->GetAuthenticator()),
      alive_(std::make_shared<bool>(true))
{
    transport_->AttachClient(this);
    url_ = transport_->GetStreamUri().RequestUrl();
    // The stream's own user_agent option wins; the application name is only the fallback, and with
    // neither Transmit leaves the User-Agent header out.
    userAgent_ = transport_->GetOptions()->Get("user_agent");
    if (userAgent_.empty() && applicationName) userAgent_ = applicationName;
}

// Clearing the shared flag tells any loop of this client still on the stack to stop. Detaching
// ends the registration that the constructor made with the transport.
TransportRTSPClient::~TransportRTSPClient()
{
    *alive_ = false;
    transport_->DetachClient(this);
}

void TransportRTSPClient::setUserAgentString(const char* userAgent)
{
    userAgent_ = userAgent ? userAgent : "";
}

// Takes over credentials for this and later requests. Unchanged credentials keep the challenge
// already received, so the next request can carry Authorization at once. Different ones drop it,
// and the client waits for a new 401.
void TransportRTSPClient::UseAuthenticator(Authenticator* authenticator)
{
    if (!authenticator) return;
    if (!authenticator->sameCredentials(auth_)) {
        auth_ = *authenticator;
        auth_.resetChallenge();
    }
}

// An empty control or "*" means the base itself, and an absolute control replaces it. Otherwise
// one slash is put between the two unless the base ends in one: "s?x=1" and "track1" give
// "s?x=1/track1".
std::string TransportRTSPClient::JoinControlUrl(const std::string& base, const std::string& control)
{
    if (control.empty() || control == "*") return base;
    if (IsAbsoluteUrl(control)) return control;
    if (!base.empty() && base.back() == '/') return base + control;
    return base + "/" + control;
}

std::string TransportRTSPClient::AggregateUrl(const MediaSession& session) const
{
    // Until a DESCRIBE reply has set baseUrl_, the URL the stream was opened with stands in for
    // it.
    const std::string base = baseUrl_.empty() ? url_ : baseUrl_;
    return JoinControlUrl(base, session.controlPath());
}

TransportRTSPClient::Request TransportRTSPClient::MakeRequest(Method method, const char* name, std::string url,
                                                              responseHandler* handler, MediaSession* session)
{
    Request r;
    r.method = method;
    r.methodName = name;
    r.url = std::move(url);
    r.handler = handler;
    r.session = session;
    // DESCRIBE goes out without a Session header even when a session id is known; the other
    // methods carry the id once SETUP has supplied it.
    r.needsSession = method != Method::kDescribe;
    return r;
}

unsigned TransportRTSPClient::sendOptionsCommand(responseHandler* handler, Authenticator* authenticator)
{
    return Submit(MakeRequest(Method::kOptions, "OPTIONS", url_, handler, nullptr), authenticator);
}

unsigned TransportRTSPClient::sendDescribeCommand(responseHandler* handler, Authenticator* authenticator)
{
    Request r = MakeRequest(Method::kDescribe, "DESCRIBE", url_, handler, nullptr);
    r.extraHeaders = "Accept: application/sdp\r\n";
    return Submit(std::move(r), authenticator);
}

unsigned TransportRTSPClient::sendSetupCommand(MediaSubsession& subsession, responseHandler* handler, bool,
                                               bool streamUsingTCP, bool, bool, Authenticator* authenticator)
{
    Request r = MakeRequest(Method::kSetup, "SETUP", JoinControlUrl(baseUrl_.empty() ? url_ : baseUrl_,
                                                                     subsession.controlPath()),
                            handler, nullptr);
    r.subsession = &subsession;
    char transportLine[128];
    if (streamUsingTCP) {
        // A subsession that already has channels keeps them when SETUP is sent again. New ones get
        // consecutive pairs: 0-1, then 2-3, and so on.
        if (subsession.interleavedRtpChannel < 0) {
            // The channel number is one byte in interleaved framing, so 254-255 is the last usable
            // pair. Returning 0 here means nothing was queued and the reply function will not run.
            if (nextChannel_ > 254) return 0;
            subsession.interleavedRtpChannel = nextChannel_;
            subsession.interleavedRtcpChannel = nextChannel_ + 1;
            nextChannel_ += 2;
        }
        std::snprintf(transportLine, sizeof transportLine, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n",
                      subsession.interleavedRtpChannel, subsession.interleavedRtcpChannel);
    } else {
        auto* ts = dynamic_cast<TransportMediaSubsession*>(&subsession);
        // The local ports must exist before the request is built, since the Transport header
        // announces them. RTCP is announced on the port after RTP.
        if (!ts || !ts->EnsureUdpSockets()) return 0;
        std::snprintf(transportLine, sizeof transportLine, "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n",
                      ts->clientPortNum(), ts->clientPortNum() + 1);
    }
    r.extraHeaders = transportLine;
    return Submit(std::move(r), authenticator);
}

unsigned TransportRTSPClient::sendPlayCommand(MediaSession& session, responseHandler* handler,
                                              const char* absStartTime, const char* absEndTime, float scale,
                                              float speed, bool, Authenticator* authenticator)
{
    Request r = MakeRequest(Method::kPlay, "PLAY", AggregateUrl(session), handler, &session);
    // A start without an end gives an open range, "clock=start-". An end without a start is
    // ignored and the default range is used.
    if (absStartTime && *absStartTime)
        r.extraHeaders = std::string("Range: clock=") + absStartTime + "-" + (absEndTime ? absEndTime : "") + "\r\n";
    else
        r.extraHeaders = "Range: npt=0.000-\r\n";
    // Large enough for the longest finite float: 39 digits, a sign, six decimals and the header
    // name stay below 64 characters.
    char line[64];
    if (scale != 1.0f) {
        std::snprintf(line, sizeof line, "Scale: %f\r\n", double(scale));
        r.extraHeaders += line;
    }
    if (speed != 1.0f) {
        std::snprintf(line, sizeof line, "Speed: %f\r\n", double(speed));
        r.extraHeaders += line;
    }
    return Submit(std::move(r), authenticator);
}

unsigned TransportRTSPClient::sendGetParameterCommand(MediaSession& session, responseHandler* handler,
                                                      const char* parameterName, Authenticator* authenticator)
{
    Request r = MakeRequest(Method::kGetParameter, "GET_PARAMETER", AggregateUrl(session), handler, &session);
    // Without a name the request has no body, and Transmit then leaves out both content headers.
    if (parameterName && *parameterName) {
        r.body = std::string(parameterName) + "\r\n";
        r.contentType = "text/parameters";
    }
    return Submit(std::move(r), authenticator);
}

unsigned TransportRTSPClient::sendSetParameterCommand(MediaSession& session, responseHandler* handler,
                                                      const char* parameterName, const char* parameterValue,
                                                      Authenticator* authenticator)
{
    Request r = MakeRequest(Method::kSetParameter, "SET_PARAMETER", AggregateUrl(session), handler, &session);
    if (parameterName && *parameterName) {
        // A null value is sent as an empty one, giving "name: " and the line end.
        r.body = std::string(parameterName) + ": " + (parameterValue ? parameterValue : "") + "\r\n";
        r.contentType = "text/parameters";
    }
    return Submit(std::move(r), authenticator);
}

unsigned TransportRTSPClient::sendTeardownCommand(MediaSession& session, responseHandler* handler,
                                                  Authenticator* authenticator)
{
    // The session id is kept until a successful reply arrives, so the request itself still names
    // the session.
    Request r = MakeRequest(Method::kTeardown, "TEARDOWN", AggregateUrl(session), handler, &session);
    return Submit(std::move(r), authenticator);
}

// Chooses by connection state: failed refuses, connected sends now, not opened queues and starts
// the connection, and any other state leaves the request queued for SendPendingRequests. A return
// of 0 means not sent, which is why nextCseq_ starts at 1.
unsigned TransportRTSPClient::Submit(Request request, Authenticator* authenticator)
{
    UseAuthenticator(authenticator);
    const int state = transport_->GetConnectionState();
    if (state == kConnectionFailed) return 0;  // the connection failed: the owner starts a new session
    request.cseq = nextCseq_++;
    // Copied out because the request is moved into the queue below, and because the client's
    // members should not be needed after Transmit.
    const unsigned cseq = request.cseq;
    if (state == kConnectionConnected) {
        Transmit(request);
        return cseq;
    }
    // Queued before Open, so that a transport which connects during that call already finds the
    // request waiting.
    pending_.push_back(std::move(request));
    if (state == kConnectionNotOpened) {
        std::shared_ptr<bool> alive = alive_;
        // While this is set HandleConnectionLost does nothing, so a failure inside Open is
        // reported by the return value and not also through the reply function.
        opening_ = true;
        transport_->Open();
        // Open can call back into the owner, which may destroy the client; no member may be
        // touched in that case.
        if (!*alive) return 0;
        opening_ = false;
        if (transport_->GetConnectionState() == kConnectionFailed) {
            // Failed at once (reported through the transport): the request never left.
            pending_.clear();
            return 0;
        }
    }
    return cseq;
}

// Sends in the order of submission. Each request leaves the queue before it is transmitted, so a
// nested call cannot send it twice.
void TransportRTSPClient::SendPendingRequests()
{
    std::shared_ptr<bool> alive = alive_;
    while (!pending_.empty()) {
        Request r = std::move(pending_.front());
        pending_.pop_front();
        Transmit(r);
        if (!*alive) return;
    }
}

void TransportRTSPClient::Transmit(Request& request)
{
    std::string text = request.methodName + " " + request.url + " RTSP/1.0\r\nCSeq: " +
                       std::to_string(request.cseq) + "\r\n";
    // A challenge is needed to compute the value, so the first request normally goes without it.
    // The value depends on method and URL and is therefore worked out afresh for each request.
    if (auth_.hasChallenge() && auth_.hasCredentials())
        text += "Authorization: " + auth_.authorizationValue(request.methodName, request.url) + "\r\n";
    if (!userAgent_.empty()) text += "User-Agent: " + userAgent_ + "\r\n";
    if (request.needsSession && !sessionId_.empty()) text += "Session: " + sessionId_ + "\r\n";
    text += request.extraHeaders;
    if (!request.body.empty()) {
        text += "Content-Type: " + request.contentType + "\r\n";
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    text += "\r\n";
    text += request.body;
    // Recorded before sending, so a reply that arrives during SendRequest finds its entry. The
    // copy keeps the body and headers that a retry after a 401 needs.
    awaiting_[request.cseq] = request;
    transport_->SendRequest(text.data(), unsigned(text.size()), this);
}

// Appends the bytes and handles as many whole messages as they complete. An unfinished message
// stays in received_ for the next call, so one call may handle none or several.
void TransportRTSPClient::incomingDataHandler(const char* data, unsigned length)
{
    if (!data || !length) return;
    std::shared_ptr<bool> alive = alive_;
    received_.append(data, length);
    for (;;) {
        // Blank lines between messages are removed first, otherwise they would stand in front of
        // the next start line.
        size_t skip = 0;
        while (skip < received_.size() && (received_[skip] == '\r' || received_[skip] == '\n')) ++skip;
        if (skip) received_.erase(0, skip);
        if (received_.empty()) return;
        size_t headerLength = 0;
        if (FindRtspHeaderEnd(received_.data(), received_.size(), headerLength) != RtspHeaderEnd::kFound) {
            if (received_.size() > kMaxHeaderBlock) received_.clear();
            return;
        }
        size_t bodyLength = 0;
        if (!FindContentLength(received_.data(), headerLength, bodyLength) || bodyLength > kMaxBody) {
            received_.erase(0, headerLength);
            continue;
        }
        // The headers are complete but the body is not. With 200 header bytes and a Content-Length
        // of 500, nothing is parsed until 700 bytes are held.
        if (received_.size() < headerLength + bodyLength) return;
        std::optional<RtspMessage> message = ParseRtspMessage(received_.data(), headerLength + bodyLength);
        // Removed before the message is handled, so a nested call to this function does not see
        // the same bytes again.
        received_.erase(0, headerLength + bodyLength);
        if (!message) continue;
        HandleMessage(*message);
        if (!*alive) return;
    }
}

void TransportRTSPClient::HandleMessage(const RtspMessage& message)
{
    if (!message.isResponse) {
        // A request from the server (an ANNOUNCE or a keep-alive of its own): not acted on.
        envir() << "RTSP: request \"" << message.method << "\" from the server ignored\n";
        return;
    }
    auto it = awaiting_.end();
    if (const std::string* cseq = message.Header("CSeq")) {
        // A CSeq that is not a number reads as 0, which finds no entry while the numbers count up
        // from 1.
        it = awaiting_.find(unsigned(std::strtoul(cseq->c_str(), nullptr, 10)));
    } else if (!awaiting_.empty()) {
        // The map is sorted by CSeq, so its first entry is the oldest request still waiting.
        it = awaiting_.begin();  // a server that omits CSeq answers in order
    }
    if (it == awaiting_.end()) return;  // a late or unknown reply
    // Taken out of the map before handling, because a retry or the reply function can add entries
    // to awaiting_.
    Request request = std::move(it->second);
    awaiting_.erase(it);
    HandleReply(std::move(request), message);
}

// Sorts a reply into three outcomes: one more try with credentials, failure with the status as
// code, or success with code 0. On success the client's state is updated before Complete, since
// the reply function may send the next request right away.
void TransportRTSPClient::HandleReply(Request request, const RtspMessage& reply)
{
    const int status = reply.statusCode;
    if (status == 401 && !request.authRetried && auth_.hasCredentials()) {
        // When no offered challenge can be used, the 401 goes on to the reply function like any
        // other failure.
        std::optional<AuthChallenge> challenge = ChooseAuthChallenge(reply.Headers("WWW-Authenticate"));
        if (challenge) {
            // One retry per request: a second 401, whatever its nonce, goes to the reply function.
            auth_.setChallenge(*challenge);
            request.authRetried = true;
            // The retry gets a new number, so the reply is filed under a different CSeq from the
            // one the send call returned. The reply function still runs only for the final
            // outcome.
            request.cseq = nextCseq_++;
            Transmit(request);
            return;
        }
    }
    if (status < 200 || status >= 300) {
        // Redirects are not followed here: a 302 reaches the reply function as code 302 with its
        // reason text.
        Complete(request, status, &reply.reason);
        return;
    }
    // Stays empty for SETUP, PLAY and TEARDOWN, whose reply functions then receive an empty string
    // and not null.
    std::string text;
    switch (request.method) {
    case Method::kOptions:
        if (const std::string* pub = reply.Header("Public")) text = *pub;
        break;
    case Method::kDescribe:
        // Content-Base is preferred, then Content-Location, then the URL that was asked for. The
        // choice matters because SETUP and the session-wide requests join their control paths to
        // it.
        if (const std::string* base = reply.Header("Content-Base"))
            baseUrl_ = *base;
        else if (const std::string* location = reply.Header("Content-Location"))
            baseUrl_ = *location;
        else
            baseUrl_ = request.url;
        text = reply.body;
        break;
    case Method::kSetup:
        ApplySetupReply(request, reply);
        break;
    case Method::kPlay:
        ApplyPlayReply(request, reply);
        break;
    case Method::kTeardown:
        // Forgotten only after success; later requests then go out without a Session header.
        sessionId_.clear();
        break;
    case Method::kGetParameter:
    case Method::kSetParameter:
        text = reply.body;
        break;
    }
    Complete(request, 0, &text);
}

// Stores what the server decided, which may differ from what was asked. It marks the subsession as
// set up even when the reply has no Transport header, and the values chosen for the request then
// stay in force.
void TransportRTSPClient::ApplySetupReply(Request& request, const RtspMessage& reply)
{
    if (const std::string* session = reply.Header("Session")) {
        if (std::optional<SessionHeader> parsed = ParseSessionHeader(*session)) {
            sessionId_ = parsed->id;
            // A later SETUP of the session that names no timeout keeps the one announced.
            if (parsed->timeoutSeconds) sessionTimeout_ = parsed->timeoutSeconds;
        }
    }
    MediaSubsession* subsession = request.subsession;
    if (!subsession) return;
    if (const std::string* transportValue = reply.Header("Transport")) {
        TransportHeader t = ParseTransportHeader(*transportValue);
        // The server may assign other channels than those requested. A negative value means the
        // reply named none.
        if (t.interleavedRtp >= 0) {
            subsession->interleavedRtpChannel = t.interleavedRtp;
            subsession->interleavedRtcpChannel = t.interleavedRtcp;
        }
        subsession->serverRtpPort = t.serverRtpPort;
        subsession->serverRtcpPort = t.serverRtcpPort;
        // An SSRC of 0 counts as not given and leaves the earlier value in place.
        if (t.ssrc) subsession->serverSsrc = t.ssrc;
    }
    subsession->setUp = true;
}

void TransportRTSPClient::ApplyPlayReply(Request& request, const RtspMessage& reply)
{
    MediaSession* session = request.session;
    if (!session) return;
    if (const std::string* range = reply.Header("Range")) {
        // A range that cannot be parsed leaves the session's earlier start time unchanged.
        if (std::optional<double> start = ParseNptRangeStart(*range)) session->setPlayStartTime(*start);
    }
    const std::string* info = reply.Header("RTP-Info");
    const std::vector<RtpInfoEntry> entries = info ? ParseRtpInfo(*info) : std::vector<RtpInfoEntry>();
    const std::string base = baseUrl_.empty() ? url_ : baseUrl_;
    MediaSubsessionIterator iter(*session);
    while (MediaSubsession* s = iter.next()) {
        s->playStartTime = session->playStartTime();
        const std::string control = s->controlPath();
        // Servers list streams by full URL or only by a trailing part. Either form matches: the
        // joined URL exactly, or an entry that ends in the control path.
        const std::string full = JoinControlUrl(base, control);
        for (const RtpInfoEntry& e : entries) {
            const bool match = e.url == full || (!control.empty() && e.url.size() >= control.size() &&
                                                  e.url.compare(e.url.size() - control.size(), control.size(),
                                                                control) == 0);
            // A single entry is accepted even if its URL does not match. With several entries a
            // match is required, and a subsession without one keeps its earlier sequence number
            // and timestamp.
            if (!match && entries.size() != 1) continue;
            s->rtpInfoSeq = e.seq;
            s->rtpInfoTimestamp = e.rtptime;
            break;
        }
    }
}

// A null handler ends the request silently and allocates nothing. Callers must not rely on the
// client still existing after this returns.
void TransportRTSPClient::Complete(const Request& request, int code, const std::string* text)
{
    if (!request.handler) return;
    char* result = text ? NewResultText(*text) : nullptr;
    request.handler(this, code, result);
}

// Fails the sent requests first, in CSeq order, then the queued ones.
void TransportRTSPClient::HandleConnectionLost(int code, const std::string& text)
{
    if (opening_) return;  // Submit drops what Open could not carry; the transport reported why
    std::shared_ptr<bool> alive = alive_;
    // Everything is moved to a local list before the first callback. Requests that a reply
    // function submits in the meantime are therefore not failed along with the old ones.
    std::deque<Request> failed;
    for (auto& [cseq, request] : awaiting_) failed.push_back(std::move(request));
    awaiting_.clear();
    for (Request& r : pending_) failed.push_back(std::move(r));
    pending_.clear();
    for (const Request& r : failed) {
        // The code is forced to be negative, because 0 would read as success and a positive number
        // as an RTSP status.
        Complete(r, code < 0 ? code : -1, &text);
        if (!*alive) return;
    }
}

}  // namespace transport
