/*
 * Runs the tunnel's long GET and turns its header lines into parsed replies. Start sends the
 * request with callbacks bound to this object; OnHeaderLine then gathers the status and headers of
 * one block and passes them on at the blank line, while body data goes straight to the data
 * function. The callbacks hold a bare this, so the destructor cancels the transfer before the
 * members go away.
 */
#include "ipcam/RtspOverHttpGetChannel.h"

#include <cstdlib>
#include <cstring>

#include "ipcam/NumberParsing.h"

namespace ipcam {

namespace {

constexpr unsigned kMinStatusLine = 14;  // "HTTP/1.0 200\r\n"

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

ResponseStatus ParseResponseStatus(const char* text, unsigned length)
{
    ResponseStatus status;
    if (!text) return status;
    const std::string all(text, length);
    const size_t crlf = all.find("\r\n");
    if (crlf == std::string::npos) return status;
    const std::string line = all.substr(0, crlf);
    const size_t first = line.find(' ');
    if (first == std::string::npos) return status;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) return status;

    const std::string token = line.substr(0, first);
    // A first token without a slash keeps these defaults, so it is read as HTTP 1.0.
    std::string protocol = "HTTP", version = "1.0";
    const size_t slash = token.find('/');
    if (slash != std::string::npos) {
        protocol = token.substr(0, slash);
        version = token.substr(slash + 1);
    }
    status.protocol = protocol == "RTSP" ? 1 : 0;
    status.version = version == "1.1" ? 1 : 0;
    // "RTSP/1.0 401 Unauthorized" gives protocol 1, version 0 and code 401. A code that is not a
    // number from 0 to 999 stays 0, though the other fields are still filled.
    int32_t code = 0;
    if (TryParseInt32InRange(code, line.substr(first + 1, second - first - 1), 0, 999))
        status.code = static_cast<uint16_t>(code);
    status.reason = line.substr(second + 1);
    return status;
}

CRtspOverHttpGetChannel::CRtspOverHttpGetChannel(std::string url, IHttpChannel& channel, StatusFunction status,
                                                 ResponseFunction response, DataFunction data,
                                                 PrepareFunction prepare)
    : m_channel(channel),
      m_status(std::move(status)),
      m_response(std::move(response)),
      m_data(std::move(data)),
      m_prepare(std::move(prepare)),
      m_url(std::move(url))
{
}

CRtspOverHttpGetChannel::~CRtspOverHttpGetChannel()
{
    m_channel.Cancel();
    // The status function runs during destruction, so whatever it uses must still exist at that
    // point.
    if (m_status) m_status(0, "closed", 6);
}

void CRtspOverHttpGetChannel::Start()
{
    m_lastStatus = ResponseStatus{};
    m_headers.clear();
    m_channel.Cancel();
    m_channel.SendRequest(
        m_url, kConnectTimeoutSeconds, 0, m_prepare,
        [this](const char* line, unsigned length) { OnHeaderLine(line, length); },
        [this](const char* data, unsigned length) { return m_data ? m_data(data, length) : false; },
        [this](unsigned short code, const char* text, unsigned length) { return OnError(code, text, length); });
}

void CRtspOverHttpGetChannel::OnHeaderLine(const char* line, unsigned length)
{
    if (!line) return;
    // One transfer can bring several header blocks, for example a 401 and then the reply after
    // authentication. Each status line therefore drops the headers gathered before it.
    if (length >= kMinStatusLine && (std::memcmp(line, "HTTP/", 5) == 0 || std::memcmp(line, "RTSP/", 5) == 0)) {
        m_headers.clear();
        m_lastStatus = ParseResponseStatus(line, length);
        return;
    }
    const std::string text(line, length);
    const std::string content = text.substr(0, text.find_first_of("\r\n"));
    const size_t colon = content.find(':');
    // Splitting at the first colon keeps later colons in the value. emplace keeps the first value
    // when a name repeats, and names are stored in the case received, so look-ups must match it.
    if (!content.empty() && colon != std::string::npos)
        m_headers.emplace(content.substr(0, colon), Trim(content.substr(colon + 1)));
    // The blank line that ends a block is "\r\n", length 2. The response function's result is not
    // used.
    if (length <= 2 && m_response) m_response(m_lastStatus, m_headers);
}

bool CRtspOverHttpGetChannel::OnError(unsigned short code, const char* text, unsigned length)
{
    // HTTP errors such as 401 are not passed on here; their status line and headers go to the
    // response function.
    if (code < 200 && m_status) m_status(code, text, length);
    return false;
}

std::unique_ptr<CRtspOverHttpGetChannel> CreateRtspOverHttpGetChannel(
    const std::string& url, IHttpChannel& channel, CRtspOverHttpGetChannel::StatusFunction status,
    CRtspOverHttpGetChannel::ResponseFunction response, CRtspOverHttpGetChannel::DataFunction data,
    PrepareFunction prepare)
{
    return std::make_unique<CRtspOverHttpGetChannel>(url, channel, std::move(status), std::move(response),
                                                     std::move(data), std::move(prepare));
}

}  // namespace ipcam
