#include "ipcam/CurlHttpChannel.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "ipcam/CurlRequestBodies.h"
#include "ipcam/DelayedExecutor.h"
#include "plugin/HostMessages.h"

namespace ipcam {

namespace {

constexpr char kAcceptKey[] = "AcceptHttpCode=";
// The size of the array includes the terminating null, which the text in the options does not
// have.
constexpr size_t kAcceptKeyLength = sizeof kAcceptKey - 1;
constexpr size_t kBodyReserve = 4096;

// Exceptions must not cross libcurl's C frames: a callback that throws is logged and its
// transfer fails (false).
template <typename Call>
bool CallGuarded(Call&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        ipPlugin::Log(LogError, "Error '%s' processing HTTP response.", e.what());
    } catch (...) {
        ipPlugin::Log(LogError, "Error 'unknown exception' processing HTTP response.");
    }
    return false;
}

}  // namespace

std::vector<uint16_t> ParseAcceptedStatuses(const std::string& options)
{
    std::vector<uint16_t> statuses;
    size_t from = 0;
    // from never passes the end, because it only moves to just behind a key that was found, so the
    // unsigned subtraction cannot wrap.
    while (options.size() - from >= kAcceptKeyLength) {
        size_t at = options.find(kAcceptKey, from);
        if (at == std::string::npos) break;
        size_t digits = at + kAcceptKeyLength;
        unsigned long value = 0;
        for (size_t i = digits; i < options.size() && options[i] >= '0' && options[i] <= '9'; ++i)
            value = (value * 10 + static_cast<unsigned long>(options[i] - '0')) & 0xFFFFFFFFul;
        const uint16_t status = static_cast<uint16_t>(value);
        // A key without digits gives 0 and is dropped here. "AcceptHttpCode=401;AcceptHttpCode=99"
        // yields only 401.
        if (status >= 100 && status <= 599) statuses.push_back(status);
        from = digits;
    }
    return statuses;
}

CCurlHttpChannel::CCurlHttpChannel(const SHttpCredentials& credentials, int authType, const std::string& options,
                                   bool verifyTls, const SHttpChannelServices& services)
    : CCurlHttpChannel(Kind::Plain, credentials, authType, options, verifyTls, services)
{
}

CCurlHttpChannel::CCurlHttpChannel(Kind kind, const SHttpCredentials& credentials, int authType,
                                   const std::string& options, bool verifyTls, const SHttpChannelServices& services)
    : m_kind(kind), m_easy(MakeEasyHandle()), m_services(services)
{
    if (!m_easy) throw std::runtime_error("curl_easy_init failed");
    m_errorText[0] = '\0';
    m_completion = [this](CURLcode code) { return OnComplete(code); };
    m_accepted = ParseAcceptedStatuses(options);

    CURL* easy = m_easy.get();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorText);
    m_errorText[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERNAME, credentials.username.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, credentials.password.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl's own limit since 8.3; before it, a camera redirecting to itself was followed until
    // the headers of all its replies overflowed (a receive error, 56).
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verifyTls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verifyTls ? 2L : 0L);
    const unsigned long auth = authType == 1 ? CURLAUTH_BASIC : authType == 2 ? CURLAUTH_DIGEST : CURLAUTH_ANY;
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, auth);
    // Status lines are read as HTTP/1 lines; HTTP/2 would give "HTTP/2 200".
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, kind == Kind::Plain ? &CollectBody : &ForwardChunk);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HandleHeader);
}

CCurlHttpChannel::~CCurlHttpChannel()
{
    Cancel();
    // The executor's record, if any, is gone: libcurl frees the handle with the last holder.
}

CCurlHttpRequestExe& CCurlHttpChannel::Executor()
{
    if (m_services.executor) return *m_services.executor;
    IHttpRequestExecutor* executor = ipPlugin::GetRequestExecutor();
    // The reference cast below throws the same type for a foreign executor, so callers have one
    // exception to expect in both cases.
    if (!executor) throw std::bad_cast();
    return dynamic_cast<CCurlHttpRequestExe&>(*executor);
}

IDelayedExecution& CCurlHttpChannel::Scheduler()
{
    return m_services.scheduler ? *m_services.scheduler : CDelayedExecutor::Instance();
}

void CCurlHttpChannel::SetFreshConnect(int option, bool value)
{
    // The value is inverted: true lets libcurl reuse a live connection, false forces a new one for
    // the next transfer. Option numbers other than 0 are ignored.
    if (option == 0) curl_easy_setopt(m_easy.get(), CURLOPT_FRESH_CONNECT, value ? 0L : 1L);
}

void CCurlHttpChannel::SetCredential(int which, const std::string& value)
{
    // libcurl copies string options, so the value need not outlive the call.
    if (which == 1) curl_easy_setopt(m_easy.get(), CURLOPT_USERNAME, value.c_str());
    if (which == 2) curl_easy_setopt(m_easy.get(), CURLOPT_PASSWORD, value.c_str());
}

void CCurlHttpChannel::SendRequest(const std::string& url, unsigned connectTimeoutSeconds, unsigned timeoutSeconds,
                                   PrepareFunction prepare, HeaderCallback headerCallback,
                                   DataCallback dataCallback, ErrorCallback errorCallback)
{
    // The refusal gets only the new error callback; the running request keeps its own callbacks
    // and state.
    if (Busy()) {
        RefuseBusy(std::move(errorCallback));
        return;
    }
    // Fetched before any member changes, because it can throw and the channel must then still be
    // idle.
    CCurlHttpRequestExe& executor = Executor();

    m_url = url;
    m_header = std::move(headerCallback);
    m_data = std::move(dataCallback);
    m_error = std::move(errorCallback);
    // Held until the request has finished, so that data the function captured, and handed to
    // libcurl by pointer, lives as long as the transfer.
    m_prepare = std::move(prepare);
    m_status = 0;
    m_sawRedirectStatus = false;
    m_errorText[0] = '\0';
    if (m_kind == Kind::Plain) m_body.reserve(kBodyReserve);

    CURL* easy = m_easy.get();
    try {
        // Runs before the options below, so the URL, connect timeout and redirect rules set here
        // win over what the function sets.
        if (m_prepare) m_prepare(easy);
    } catch (...) {
        Reset();
        throw;
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSeconds));
    // A total time limit would cut off an endless stream, so the continuous kinds switch it off. A
    // plain request with 0 seconds keeps whatever limit the handle already has.
    if (m_kind != Kind::Plain)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
    else if (timeoutSeconds != 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    // Redirects stay on HTTP(S), and a request made over TLS never leaves it.
    const bool secure = strncasecmp(m_url.c_str(), "https://", 8) == 0;
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");

    const int id = executor.AddRequest(m_easy, m_completion);
    if (id >= 1) {
        m_requestId = id;
        // Remembered so that Cancel removes the id from the executor that issued it, without
        // looking one up again.
        m_registeredWith = &executor;
        return;
    }

    // The executor's table is full: the request stays in flight and fails 10 s later.
    m_failureReason = kStatusExecutorFull;
    IDelayedExecution& scheduler = Scheduler();
    m_scheduledCompletion = scheduler.ScheduleIn(kRefusalDelayMs, [this, status = RefusalStatus(m_failureReason)] {
        // Cleared before Finish, since the task is already running and a callback may call Cancel
        // or send a request that schedules a new one.
        m_scheduledCompletion = -1;
        Finish(CURLE_OK, status);
    });
    // Without a scheduled task nothing would ever complete the request, so the channel is made
    // idle again and the caller gets an exception instead of a callback.
    if (m_scheduledCompletion < 0) {
        Reset();
        throw ScheduledTaskLimitReached("http channel refused request");
    }
}

void CCurlHttpChannel::RefuseBusy(ErrorCallback error)
{
    m_failureReason = kStatusChannelBusy;
    IDelayedExecution& scheduler = Scheduler();
    // The task needs a key to find its own entry, and the scheduler's id is known only after the
    // task has been built; the serial is known before.
    const uint64_t serial = ++m_refusalSerial;
    const unsigned short status = RefusalStatus(kStatusChannelBusy);
    const int id = scheduler.ScheduleIn(kRefusalDelayMs, [this, serial, status, error = std::move(error)] {
        // The entry goes first, so a callback that cancels the channel does not try to cancel the
        // task it is running in.
        m_refusals.erase(std::remove_if(m_refusals.begin(), m_refusals.end(),
                                        [&](const std::pair<uint64_t, int>& r) { return r.first == serial; }),
                         m_refusals.end());
        if (!error) return;
        static const char kEmpty[1] = {'\0'};
        // Matches what Finish delivers: the extended kind gets a text whose length leaves out the
        // null, the others a body whose size counts it, hence 1 for an empty one.
        if (m_kind == Kind::ContinuousEx)
            error(status, "", 0);
        else
            error(status, kEmpty, 1);
    });
    if (id < 0) throw ScheduledTaskLimitReached("http channel refused request");
    m_refusals.emplace_back(serial, id);
}

void CCurlHttpChannel::CancelRefusals()
{
    // An idle channel returns without calling Scheduler(), so destroying it does not touch the
    // shared one.
    if (m_refusals.empty() && m_scheduledCompletion < 0) return;
    IDelayedExecution& scheduler = Scheduler();
    for (const auto& refusal : m_refusals) scheduler.Cancel(refusal.second);
    m_refusals.clear();
    if (m_scheduledCompletion >= 0) scheduler.Cancel(m_scheduledCompletion);
    m_scheduledCompletion = -1;
}

void CCurlHttpChannel::Cancel()
{
    // Withdrawn first, while the id and its executor are still known.
    if (m_requestId >= 1 && m_registeredWith) m_registeredWith->RemoveRequest(m_requestId);
    Reset();
    CancelRefusals();
}

int CCurlHttpChannel::Resume()
{
    curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
    return 0;
}

bool CCurlHttpChannel::IsRetryable(unsigned short code)
{
    // These libcurl codes are 7, 28 and 35. They share the parameter with HTTP statuses but lie
    // below 100, so no status is mistaken for one.
    return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SSL_CONNECT_ERROR;
}

std::shared_ptr<IPutData> CCurlHttpChannel::CreatePutData() { return std::make_shared<CCurlPutData>(); }

std::shared_ptr<IPostData> CCurlHttpChannel::CreatePostData() { return std::make_shared<CCurlPostData>(); }

std::shared_ptr<IHttpHeaders> CCurlHttpChannel::CreateHeaders(const std::vector<std::string>& lines)
{
    return std::make_shared<CCurlHttpHeaders>(m_easy, lines);
}

CCurlHttpChannel::InFlight CCurlHttpChannel::TakeRequest()
{
    InFlight request;
    request.url = std::move(m_url);
    request.prepare = std::move(m_prepare);
    request.data = std::move(m_data);
    request.error = std::move(m_error);
    request.body = std::move(m_body);
    request.status = m_status;
    // Moved-from members have no promised content, so each is reset explicitly. After this the
    // channel holds nothing of the old request that a new one could pick up.
    m_url.clear();
    m_prepare = nullptr;
    m_data = nullptr;
    m_error = nullptr;
    m_body.clear();
    m_status = 0;
    m_requestId = 0;
    m_registeredWith = nullptr;
    return request;
}

bool CCurlHttpChannel::IsAccepted(uint16_t status) const
{
    // A status such as 401 is a success only when the options named it.
    return status == 200 || status == 204 || std::find(m_accepted.begin(), m_accepted.end(), status) != m_accepted.end();
}

void CCurlHttpChannel::LearnFromSuccess()
{
    CURL* easy = m_easy.get();
    // Address and redirect state are learned once and then kept; an empty text and a negative
    // number mean not yet known.
    if (m_localAddress.empty()) {
        char* ip = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip) m_localAddress = ip;
    }
    if (m_redirected < 0) {
        // The count, not a comparison of URL texts: libcurl may hand back a normalised URL.
        long redirects = 0;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK)
            m_redirected = redirects > 0 && m_sawRedirectStatus ? 1 : 0;
    }
}

bool CCurlHttpChannel::OnComplete(CURLcode code) { return Finish(code, 0); }

bool CCurlHttpChannel::Finish(CURLcode code, unsigned short refusedStatus)
{
    const bool refused = refusedStatus != 0;
    const bool succeeded = !refused && code == CURLE_OK;
    // Must come before TakeRequest, which zeroes m_status, and before any callback could reuse the
    // handle.
    if (succeeded && IsAccepted(m_status)) LearnFromSuccess();
    // Copied because the next request overwrites the buffer. Refusals and plain HTTP statuses
    // leave it empty, as libcurl has no message for them.
    const std::string errorText = m_kind == Kind::ContinuousEx && !succeeded && !refused ? m_errorText : "";

    // From here on the channel is idle; nothing below touches it.
    InFlight request = TakeRequest();
    // Lets receivers treat the body as a C string. The size includes this byte, so an empty body
    // arrives with size 1 and "OK" with 3.
    request.body.push_back('\0');
    const char* body = request.body.data();
    const unsigned size = static_cast<unsigned>(request.body.size());

    unsigned short status;
    if (!succeeded) {
        if (!request.error) return false;
        // The callback sees one number for three cases: a refusal status, a libcurl code such as
        // 28 for a timeout, or, further below, an HTTP status such as 404 that was not accepted.
        status = refused ? refusedStatus : static_cast<unsigned short>(code & 0xFFFF);
    } else if (IsAccepted(request.status)) {
        return request.data ? request.data(body, size) : false;
    } else {
        if (!request.error) return false;
        status = request.status;
    }

    if (m_kind == Kind::ContinuousEx)
        return request.error(status, errorText.c_str(), static_cast<unsigned>(errorText.size()));
    const bool result = request.error(status, body, size);
    // After a receive error the callback still runs, but its answer is replaced by true.
    return status == CURLE_RECV_ERROR ? true : result;
}

size_t CCurlHttpChannel::CollectBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* self = static_cast<CCurlHttpChannel*>(userdata);
    const size_t n = size * count;
    // Returning less than was offered makes libcurl abort the transfer with a write error, which
    // then reaches the error callback through Finish.
    if (self->m_body.size() + n > kMaxBody) return 0;
    self->m_body.insert(self->m_body.end(), data, data + n);
    return n;
}

size_t CCurlHttpChannel::ForwardChunk(char* data, size_t size, size_t count, void* userdata)
{
    auto* self = static_cast<CCurlHttpChannel*>(userdata);
    const size_t n = size * count;
    // Without a receiver the chunk is dropped but reported as consumed, so the transfer goes on.
    if (!self->m_data) return n;
    return CallGuarded([&] { self->m_data(data, static_cast<unsigned>(n)); }) ? n : 0;
}

size_t CCurlHttpChannel::HandleHeader(char* data, size_t size, size_t count, void* userdata)
{
    auto* self = static_cast<CCurlHttpChannel*>(userdata);
    const size_t n = size * count;
    // In "HTTP/1.1 200 OK" the status digits stand at positions 9 to 11. Each reply of a redirect
    // or authentication chain passes here and overwrites the status, so a 401 followed by a 200
    // leaves 200.
    if (n > 13 && std::memcmp(data, "HTTP/", 5) == 0) {
        unsigned status = 0;
        for (size_t i = 9; i < 12; ++i) {
            if (data[i] < '0' || data[i] > '9') break;
            status = status * 10 + static_cast<unsigned>(data[i] - '0');
        }
        self->m_status = static_cast<uint16_t>(status);
        // libcurl counts an authentication round (a 401 answered again) as a redirect too; only
        // a 3xx reply is one.
        if (status >= 300 && status < 400 && status != 304) self->m_sawRedirectStatus = true;
    }
    if (!self->m_header) return n;
    // The callback gets status lines as well as fields, as raw bytes with their line ending and no
    // null added.
    return CallGuarded([&] { self->m_header(data, static_cast<unsigned>(n)); }) ? n : 0;
}

std::unique_ptr<IHttpChannel> CreateHttpChannel(const char* typeName, const SHttpCredentials& credentials,
                                                int authType, const std::string& options, bool verifyTls,
                                                const SHttpChannelServices& services)
{
    // A null type name becomes an empty one and ends in the exception below. The options, and with
    // them extra accepted statuses, are handed only to the plain kind.
    const std::string name = typeName ? typeName : "";
    if (name == "cURL") return std::make_unique<CCurlHttpChannel>(credentials, authType, options, verifyTls, services);
    if (name == "CurlContinuous")
        return std::make_unique<CCurlContinuousChannel>(credentials, authType, verifyTls, services);
    if (name == "CurlContinuousEx")
        return std::make_unique<CCurlContinuousChannelEx>(credentials, authType, verifyTls, services);
    throw std::invalid_argument(name + " is an unknown channel type.");
}

}  // namespace ipcam
