#include "transport/CurlTransport.h"

#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/rtsp/Base64.h"

namespace transport {

namespace {

constexpr const char* kSecureUserAgent = "Holtic Technologies";
constexpr long kSecureMaxRedirects = 50;
constexpr unsigned kTunnelBodySize = 9995999;
constexpr size_t kSteadyCapacity = 131072;  // the accumulator goes back to this after a burst
constexpr size_t kMaxUpgrades = 4096;

// Tunnel URLs whose camera redirected to https, and where to: a transport made again for the
// same camera goes there at once.
std::map<std::string, std::string>& HttpsUpgrades()
{
    // The map lives as long as the process and is shared by all transports; HandleResponse fills
    // it and Open looks it up.
    static std::map<std::string, std::string> upgrades;
    return upgrades;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool EqualsIgnoreCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsRedirect(uint16_t code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The port text as stoi reads it, in 16 bits; 0 for an empty or unreadable text.
uint16_t PortOfText(const std::string& text)
{
    // At most nine digits keep stoi inside int, so it cannot throw. The mask wraps larger numbers:
    // "65616" gives 80.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<uint16_t>(std::stoi(text) & 0xFFFF);
}

}  // namespace

// Options missing from the list leave the members' defaults; receiver reports go off for a value
// other than "true". The legs are not made here but in Open.
CurlTransport::CurlTransport(UsageEnvironment& env, const ContentStreamUri& uri, Authenticator& auth,
                             std::shared_ptr<Options> options, ReportCallback report, StatusCallback status,
                             const ipcam::SHttpChannelServices& services)
    : BaseTransport(env, uri, auth, std::move(options), std::move(report), std::move(status)),
      m_received(kAccumulatorStart, kAccumulatorLimit),
      m_services(services)
{
    m_errorText[0] = '\0';
    if (const auto* fragment = dynamic_cast<const ContentStreamFragmentUri*>(&uri))
        m_uri = *fragment;
    else
        static_cast<ContentStreamUri&>(m_uri) = uri;

    std::pair<std::string, std::string> entry;
    if (options_->Find("secure", entry) && entry.second == "true") m_secure = true;
    if (options_->Find("post_receiver_reports", entry) && entry.second != "true") m_receiverReports = false;
    if (options_->Find("backchannel_audio", entry) && entry.second == "supported") m_backchannelSupported = true;
    for (const auto& [key, value] : m_uri.Options())
        if (EqualsIgnoreCase(key, "tlsverify") && EqualsIgnoreCase(value, "off")) m_verifyTls = false;

    // The legs' callbacks run inside the HTTP executor, outside the session's own perform: an
    // eventfd watched by the session's scheduler makes the loop's next wait return at once.
    TaskScheduler& scheduler = env_.taskScheduler();
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd >= 0 && !scheduler.setBackgroundHandling(m_wakeFd, SOCKET_READABLE, &OnWakeReadable, this)) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    if (m_wakeFd < 0) m_wakeTrigger = scheduler.createEventTrigger(&OnWakeTrigger);
}

// The legs go first because their callbacks hold this. The easy handle is detached before the
// channel is released, and the descriptor is taken from the scheduler before it is closed, since
// its number could be reused at once by another open.
CurlTransport::~CurlTransport()
{
    DropLegs();
    DetachEasyHandle();
    m_channel.reset();
    TaskScheduler& scheduler = env_.taskScheduler();
    if (m_wakeFd >= 0) {
        scheduler.disableBackgroundHandling(m_wakeFd);
        ::close(m_wakeFd);
    }
    if (m_wakeTrigger != 0) scheduler.deleteEventTrigger(m_wakeTrigger);
}

std::string CurlTransport::BuildTunnelUrl(const ContentStreamUri& uri, bool secure)
{
    uint16_t port = uri.tunnelPort_;
    if (port == 0) port = PortOfText(uri.port_);
    if (port == 0) port = uri.type_ == kUriTypeSecureTunnel ? 443 : 80;
    return std::string(secure ? "https://" : "http://") + UrlHost(uri.host_) + ":" + std::to_string(port) + "/" +
           uri.path_;
}

bool CurlTransport::MakeSessionCookie(std::string& cookie)
{
    unsigned char bytes[16];
    size_t have = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal; on a real failure
    // errno is left for Open's message.
    while (have < sizeof bytes) {
        const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        have += static_cast<size_t>(n);
    }
    // These masks set the version 4 and variant bits of a random UUID. Its 16 bytes encode to 24
    // characters, the last two being padding, so the cut to 22 loses nothing.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    cookie = Base64EncodeBytes(bytes, sizeof bytes).substr(0, 22);
    return true;
}

int CurlTransport::Open()
{
    if (m_getLeg) {
        m_established = false;
        m_getLeg->Start();
        return 0;
    }
    SetConnectionState(kConnectionOpening);
    m_firstAttempt = true;
    m_established = false;
    m_receiveFailed = false;

    m_url = BuildTunnelUrl(m_uri, m_secure);
    std::string url = m_url;
    if (!m_secure) {
        auto it = HttpsUpgrades().find(m_url);
        if (it != HttpsUpgrades().end()) {
            url = it->second;
            m_secure = true;
        }
    }

    std::string failure;
    if (!MakeSessionCookie(m_cookie)) failure = std::string("getrandom: ") + std::strerror(errno);
    if (failure.empty()) {
        try {
            const ipcam::SHttpCredentials credentials(m_uri.user_, m_uri.password_);
            DetachEasyHandle();
            m_channel = ipcam::CreateHttpChannel("CurlContinuousEx", credentials, 3, "", m_verifyTls, m_services);
            m_getLeg = ipcam::CreateRtspOverHttpGetChannel(
                url, *m_channel, [this](int code, const char* text, unsigned length) { OnLegStatus(code, text, length); },
                [this](const ipcam::ResponseStatus& status, const std::map<std::string, std::string>& headers) {
                    return OnGetResponse(status, headers);
                },
                [this](const char* data, unsigned length) { return OnGetData(data, length); },
                [this](void* easy) { PrepareGetRequest(easy); });
            m_postLeg = ipcam::CreateRtspOverHttpPostChannel(
                url, credentials, m_getLeg->AuthMethod(),
                [this](const char* line, unsigned length) { return OnPostResponse(line, length); },
                [this](void* easy, const std::shared_ptr<ipcam::IPostData>& data) { PreparePostRequest(easy, data); },
                [this](unsigned short code, const std::string& text) {
                    Event event;
                    event.kind = Event::kPostEnded;
                    event.code = code;
                    event.text = text;
                    m_events.push_back(std::move(event));
                    Wake();
                },
                m_verifyTls, m_services);
            m_getLeg->Start();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (failure.empty()) return 0;
    // Nothing can be sent: the client drops the request that opened the transport.
    DropLegs();
    SetConnectionState(kConnectionFailed);
    ReportStatus(kConnectionFailed, kConnectionRefused);
    Report(CURLE_FAILED_INIT, failure);
    return -1;
}

bool CurlTransport::UseHttp10() const
{
    std::pair<std::string, std::string> entry;
    return options_->Find("http_version", entry) && entry.second == "1.0";
}

void CurlTransport::PrepareGetRequest(void* easyHandle)
{
    m_getEasy = easyHandle;
    // OnLegStatus prefers this buffer whenever it is not empty, so an old message must not remain.
    m_errorText[0] = '\0';
    curl_easy_setopt(easyHandle, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(easyHandle, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferSize));
    curl_easy_setopt(easyHandle, CURLOPT_FOLLOWLOCATION, 1L);
    // A secure tunnel never follows a redirect down to plain http.
    curl_easy_setopt(easyHandle, CURLOPT_REDIR_PROTOCOLS_STR, m_secure ? "https" : "http,https");
    const bool http10 = UseHttp10();
    // The tunnel needs HTTP/1: a false Content-Length, chunked bodies and two connections.
    curl_easy_setopt(easyHandle, CURLOPT_HTTP_VERSION,
                     static_cast<long>(http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
    if (m_secure) {
        curl_easy_setopt(easyHandle, CURLOPT_USERAGENT, kSecureUserAgent);
        curl_easy_setopt(easyHandle, CURLOPT_MAXREDIRS, kSecureMaxRedirects);
    }
    // The GET's body is an open-ended stream; a length announced in the reply must not end it.
    curl_easy_setopt(easyHandle, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // Lets libcurl accept a reply that opens with an RTSP status line as a successful HTTP one.
    m_aliases.Assign({"RTSP/1.0 200 OK"});
    curl_easy_setopt(easyHandle, CURLOPT_HTTP200ALIASES, m_aliases.Get());

    std::vector<std::string> lines;
    // A header name with nothing after the colon tells libcurl to leave that header out.
    if (http10) lines.push_back("Host:");
    lines.push_back("User-Agent: " + options_->Get("user_agent", kDefaultUserAgent));
    lines.push_back("CSeq: 1");
    // The server pairs the GET with the POST by this value, so both requests must carry the same
    // cookie.
    lines.push_back("x-sessioncookie: " + m_cookie);
    lines.push_back("Accept: application/x-rtsp-tunnelled");
    lines.push_back("Pragma: no-cache");
    lines.push_back("Cache-Control: no-cache");
    m_getHeaders.Assign(lines);
    // libcurl keeps the pointer, not a copy of the list, so the list has to live in a member.
    curl_easy_setopt(easyHandle, CURLOPT_HTTPHEADER, m_getHeaders.Get());
}

void CurlTransport::PreparePostRequest(void* easyHandle, const std::shared_ptr<ipcam::IPostData>& data)
{
    // Method 1 restricts the POST to Basic and 2 to Digest; with another value the handle's own
    // setting stays.
    const int method = m_getLeg ? m_getLeg->AuthMethod() : 3;
    if (method == 1) curl_easy_setopt(easyHandle, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    if (method == 2) curl_easy_setopt(easyHandle, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_DIGEST));
    // The GET holds its connection open to receive, so the POST needs one of its own.
    curl_easy_setopt(easyHandle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easyHandle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easyHandle, CURLOPT_REDIR_PROTOCOLS_STR, m_secure ? "https" : "http,https");
    // The reply version comes from the GET's 200, passed on by HandleResponse; 0 selects HTTP/1.0.
    const bool http10 = (m_postLeg && m_postLeg->GetReplyVersion() == 0) || UseHttp10();
    curl_easy_setopt(easyHandle, CURLOPT_HTTP_VERSION,
                     static_cast<long>(http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
    if (m_secure) {
        curl_easy_setopt(easyHandle, CURLOPT_USERAGENT, kSecureUserAgent);
        curl_easy_setopt(easyHandle, CURLOPT_MAXREDIRS, kSecureMaxRedirects);
    }

    // The body is the tunnel's raw base64 stream whatever the reply's version: tunnel servers read
    // it undecoded, so chunk-size lines would corrupt it. The announced length is not the body's:
    // libcurl reads on until the size below.
    std::vector<std::string> lines;
    if (http10) lines.push_back("Host:");
    // The empty Transfer-Encoding stops libcurl from chunking; the empty Expect below avoids the
    // wait for a 100 reply before the body.
    lines.insert(lines.end(), {"Content-Length: 32767", "Transfer-Encoding:"});
    lines.insert(lines.end(), {"Expires: Sun, 9 Jan 1972 00:00:00 GMT", "Pragma: no-cache", "Cache-Control: no-cache",
                               "Accept:", "CSeq: 1", "Expect:", std::string("User-Agent: ") + kDefaultUserAgent,
                               "x-sessioncookie: " + m_cookie, "Content-Type: application/x-rtsp-tunnelled",
                               "Pragma: no-cache", "Cache-Control: no-cache", "Expires: Sun, 9 Jan 1972 00:00:00 GMT"});
    data->SetHeaders(lines, kTunnelBodySize);
}

bool CurlTransport::OnGetResponse(const ipcam::ResponseStatus& status, const std::map<std::string, std::string>& headers)
{
    Event event;
    event.kind = Event::kResponse;
    event.status = status;
    event.headers = headers;
    // The URL text belongs to the handle, so it is copied into the event now; HandleResponse runs
    // later.
    char* effective = nullptr;
    if (m_getEasy && curl_easy_getinfo(m_getEasy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        event.effectiveUrl = effective;
    m_events.push_back(std::move(event));
    Wake();
    return false;
}

bool CurlTransport::OnGetData(const char* data, unsigned length)
{
    // Once a chunk was refused the stream has a gap, and later bytes would be read at the wrong
    // packet boundary. They are ignored until Open builds new legs and clears the flag.
    if (length == 0 || m_receiveFailed) return false;
    if (!m_received.Append(data, length)) {
        // Nothing is dropped from the middle of the stream: the session starts again instead.
        m_receiveFailed = true;
        Event event;
        event.kind = Event::kLegStatus;
        event.code = CURLE_WRITE_ERROR;
        event.text = "Tunnel receive buffer full";
        m_events.push_back(std::move(event));
    }
    Wake();
    return false;
}

void CurlTransport::OnLegStatus(int code, const char* text, unsigned length)
{
    if (code == 0) return;
    Event event;
    event.kind = Event::kLegStatus;
    event.code = code;
    // libcurl's detailed message wins over the leg's own text, which comes with a length and may
    // be null.
    event.text = m_errorText[0] ? std::string(m_errorText) : std::string(text ? text : "", text ? length : 0);
    m_events.push_back(std::move(event));
    Wake();
}

bool CurlTransport::OnPostResponse(const char* line, unsigned length)
{
    return ipcam::ParseResponseStatus(line, length).code == 200;
}

void CurlTransport::Wake()
{
    // The eventfd counter adds up writes, so several calls before the loop runs cause one wake-up.
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        if (::write(m_wakeFd, &one, sizeof one) == sizeof one) return;
    }
    if (m_wakeTrigger != 0) env_.taskScheduler().triggerEvent(m_wakeTrigger, this);
}

void CurlTransport::OnWakeReadable(void* self, int)
{
    auto* transport = static_cast<CurlTransport*>(self);
    uint64_t count = 0;
    // One read takes the whole count and resets it to zero; otherwise the descriptor would stay
    // readable and the loop would spin.
    if (::read(transport->m_wakeFd, &count, sizeof count) < 0) {
        // EAGAIN: woken by an earlier write already drained
    }
    transport->ProcessQueued();
}

void CurlTransport::OnWakeTrigger(void* self)
{
    static_cast<CurlTransport*>(self)->ProcessQueued();
}

void CurlTransport::ProcessQueued()
{
    // The client's handlers may close the session and with it this transport.
    std::shared_ptr<BaseTransport> keep = weak_from_this().lock();
    const unsigned generation = m_generation;
    // Bytes go out before the events, so text that arrived ahead of a leg's failure reaches the
    // client first.
    Dispatch();
    // A changed generation means a handler dropped the legs; events queued since then belong to
    // new legs and have had their own Wake.
    while (generation == m_generation && !m_events.empty()) {
        Event event = std::move(m_events.front());
        m_events.pop_front();
        switch (event.kind) {
        case Event::kResponse:
            HandleResponse(event);
            break;
        case Event::kLegStatus:
            HandleLegStatus(event.code, event.text);
            break;
        case Event::kPostEnded:
            // The POST is meant to stay open, so even an end with code 0 is reported, as
            // CURLE_SEND_ERROR.
            HandleLegStatus(event.code ? event.code : CURLE_SEND_ERROR,
                            event.text.empty() ? "Tunnel POST ended" : event.text);
            break;
        }
    }
}

void CurlTransport::HandleLegStatus(int code, const std::string& text)
{
    Report(code, text);
}

void CurlTransport::Established()
{
    if (m_established) return;
    m_established = true;
    SetConnectionState(kConnectionConnected);
    ReportStatus(kConnectionConnected, kConnectionNoError);
}

void CurlTransport::HandleResponse(const Event& event)
{
    const ipcam::ResponseStatus& status = event.status;
    if (status.code == 200) {
        if (m_postLeg) m_postLeg->SetGetReplyVersion(status.version);
        if (m_getLeg && !event.effectiveUrl.empty() && event.effectiveUrl != m_getLeg->Url()) {
            // libcurl followed a redirect: the POST goes where the GET was answered.
            if (StartsWith(event.effectiveUrl, "https")) {
                m_secure = true;
                if (StartsWith(m_url, "http://")) {
                    auto& upgrades = HttpsUpgrades();
                    if (upgrades.size() >= kMaxUpgrades) upgrades.erase(upgrades.begin());
                    upgrades[m_url] = event.effectiveUrl;
                }
            }
            m_getLeg->SetUrl(event.effectiveUrl);
            if (m_postLeg) m_postLeg->SetUrl(event.effectiveUrl);
        }
        Established();
        return;
    }
    if (IsRedirect(status.code)) {
        // libcurl follows it; the final reply tells how the tunnel went.
        auto location = event.headers.find("Location");
        if (location == event.headers.end()) {
            Report(status.code, "Curl Transport Get Response : " + status.reason);
        } else if (StartsWith(location->second, "https")) {
            env_ << " Redirected to https \n";
            m_secure = true;
        }
        return;
    }
    if (status.code == 401) {
        auto challenge = event.headers.find("WWW-Authenticate");
        if (challenge != event.headers.end() && m_getLeg) {
            std::vector<std::string> pieces;
            size_t from = 0;
            const std::string& value = challenge->second;
            while (from <= value.size()) {
                size_t space = value.find(' ', from);
                if (space == std::string::npos) space = value.size();
                pieces.push_back(value.substr(from, space - from));
                from = space + 1;
            }
            m_getLeg->SetAuthMethod(pieces.size() < 2 ? 1 : pieces[0] == "Digest" ? 2 : 1);
        }
        if (m_firstAttempt) {
            m_firstAttempt = false;
            SetConnectionState(kConnectionRestarting);
            ReportStatus(kConnectionRestarting, kConnectionNoError);
        } else {
            SetConnectionState(kConnectionFailed);
            ReportStatus(kConnectionFailed, kConnectionAuthenticationRefused);
            Report(401, "Unauthorized");
        }
        return;
    }
    Report(status.code, "Curl Transport Get Response : " + status.reason);
}

void CurlTransport::Dispatch()
{
    if (m_received.Size() == 0) return;
    const unsigned generation = m_generation;
    const std::function<bool()> valid = [this, generation] { return generation == m_generation; };
    const unsigned char* begin = m_received.Data();
    const unsigned char* rest = DeliverInterleaved(begin, begin + m_received.Size(), valid);
    if (!valid()) return;
    m_received.Consume(static_cast<size_t>(rest - begin));
    m_received.Shrink(kSteadyCapacity);
}

// The POST body carries base64 text, and the result is that text's size, not length: 100 bytes
// give 136. -1 means there is no POST leg.
int CurlTransport::SendRequest(const char* request, unsigned length, TransportRTSPClient* client)
{
    SetClient(client);
    if (!m_postLeg) return -1;
    std::string text = Base64EncodeBytes(request, length);
    const int size = static_cast<int>(text.size());
    m_postLeg->Send(std::move(text));
    return size;
}

int CurlTransport::SendInterleaved(const unsigned char* data, unsigned length, unsigned char channel)
{
    // The frame header has 16 bits for the length, high byte first: 300 is sent as 1, 44. A result
    // of 0 means nothing was sent.
    if (!m_postLeg || length > 0xFFFF) return 0;
    if (!m_receiverReports && !m_backchannelSupported) return 0;
    const unsigned char frame[4] = {'$', channel, static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length & 0xFF)};
    // Header and payload are encoded apart, so the header's four bytes become eight characters
    // with their own padding.
    m_postLeg->Send(Base64EncodeBytes(frame, sizeof frame) + Base64EncodeBytes(data, length));
    return 1;
}

bool CurlTransport::RegisterSubsession(const std::shared_ptr<InterleaveRecord>& record)
{
    return AddInterleaveRecord(record);
}

void CurlTransport::ResetTransport()
{
    BaseTransport::ResetTransport();
    DropLegs();
}

// Raising m_generation tells a Dispatch or ProcessQueued further up the call stack to stop.
// Clearing before Shrink matters, since Shrink does nothing while more bytes are held than it
// should keep.
void CurlTransport::DropLegs()
{
    ++m_generation;
    m_events.clear();
    m_received.Clear();
    m_received.Shrink(kSteadyCapacity);
    m_established = false;
    m_postLeg.reset();
    m_getLeg.reset();
}

// Leaves m_getEasy null, so a second call does nothing and OnGetResponse no longer queries the
// handle.
void CurlTransport::DetachEasyHandle()
{
    // The handle may outlive the channel inside the executor: leave it no pointer into this object.
    if (!m_getEasy) return;
    curl_easy_setopt(m_getEasy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(m_getEasy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(m_getEasy, CURLOPT_HTTP200ALIASES, static_cast<curl_slist*>(nullptr));
    m_getEasy = nullptr;
}

}  // namespace transport
