/*
 * Sends a camera one request through libcurl and reads from the outcome why an earlier one failed.
 * ProbeCamera sets up the transfer with Easy, then looks for a redirect first. Only for replies
 * that are not HTTP, empty replies and broken connections does it go on to try a TLS handshake on
 * the same port. Anything else stays Unknown. The libcurl handles are owned by unique_ptr, so an
 * early return frees them.
 */
#include "tools/host/CameraProbe.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <memory>

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

constexpr size_t kMostBody = 64 << 10;

// Counts the body and throws it away. Returning less than it was given makes libcurl abort the
// transfer with a write error, so a reply beyond 64 KiB ends there and the finding stays Unknown.
size_t TakeBody(char*, size_t size, size_t count, void* seen)
{
    size_t& total = *static_cast<size_t*>(seen);
    total += size * count;
    return total > kMostBody ? 0 : size * count;
}

// The text is allocated by libcurl and must go back through curl_free, hence the copy. An absent
// part gives an empty string.
std::string Part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string value(text);
    curl_free(text);
    return value;
}

// Leaves out the user and password, which are set as separate options. It ends in a slash, so the
// path appended to it must not begin with one.
std::string Root(const CameraAddress& camera, bool https)
{
    return std::string(https ? "https://" : "http://") + camera.host + ":" + std::to_string(camera.port) + "/";
}

std::unique_ptr<CURL, EasyDeleter> Easy(const std::string& url, double seconds)
{
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return easy;
    // Kept within 1 to 15 seconds: 0.4 becomes 1 and 60 becomes 15. The lower bound matters
    // because libcurl reads 0 as its default time-out. The whole transfer gets 10 seconds more.
    const long connect = static_cast<long>(seconds < 1 ? 1 : seconds > 15 ? 15 : seconds);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Not following keeps the 3xx reply as the final one, so that ReadRedirect can see it.
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, connect);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, connect + 10);
    return easy;
}

// Where a redirect leads: scheme and host (with the port when one is given), read from the
// Location the camera sent, relative to the request.
void ReadRedirect(CURL* easy, ProbeFinding& finding)
{
    // Both pointers end up at memory that belongs to the easy handle, so they are not freed here
    // and are valid only while it lives.
    char* location = nullptr;
    char* base = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &base) != CURLE_OK || base == nullptr) return;
    // libcurl resolves a Location of a scheme it follows; another scheme is read from the header.
    struct curl_header* header = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
        if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return;
        location = header->value;
    }
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // The request's URL goes in first, so that a relative Location is resolved against it. The
    // flag lets a scheme libcurl does not support be parsed too, so that it can be reported.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return;
    finding.scheme = Part(url.get(), CURLUPART_SCHEME);
    for (char& c : finding.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string port = Part(url.get(), CURLUPART_PORT);
    // Put together from chosen parts, so that a user, password or path in the Location does not
    // reach the message.
    finding.target = finding.scheme + "://" + Part(url.get(), CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
    // Set at the end: each early return above leaves the kind Unknown.
    finding.kind = ProbeFinding::Kind::Redirect;
}

// "#...&tlsverify=off&...", in any case, as the plug-in reads it.
bool TlsVerifyOff(const std::string& options)
{
    // For "#transport=udp&tlsverify=off" the first piece runs from 1 to 14 and has the right
    // length, 13, but other letters. The next starts after the '&' at 14, runs from 15 to 28 and
    // matches. Comparing lengths first keeps "tlsverify=offx" from matching.
    static const std::string kOff = "tlsverify=off";
    for (size_t at = 0; at < options.size(); at = options.find('&', at + 1)) {
        if (at == std::string::npos) break;
        const size_t from = at + 1;
        const size_t end = std::min(options.find('&', from), options.size());
        if (end - from == kOff.size() && strncasecmp(options.c_str() + from, kOff.c_str(), kOff.size()) == 0)
            return true;
    }
    return false;
}

bool SpeaksTls(const CameraAddress& camera, double seconds)
{
    // A TLS server answers the hello at once; an HTTP one waits for a request's end that never comes.
    auto easy = Easy(Root(camera, true), std::min(seconds, 5.0));
    if (!easy) return false;
    // Stops after the connection and the TLS handshake, without sending a request.
    curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
    // The question is only whether the port speaks TLS, so a self-signed certificate must not
    // count as a no. No login is set on this handle.
    curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    return curl_easy_perform(easy.get()) == CURLE_OK;
}

}  // namespace

ProbeFinding ProbeCamera(const CameraAddress& camera, const std::string& path, double seconds)
{
    ProbeFinding finding;
    auto easy = Easy(Root(camera, camera.https) + path, seconds);
    if (!easy) return finding;
    CURL* handle = easy.get();
    // Must outlive the transfer, since TakeBody writes to it through a pointer.
    size_t body = 0;
    const bool verify = !TlsVerifyOff(camera.options);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_USERNAME, camera.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, camera.password.c_str());
    // Lets libcurl learn from the camera's answer which login methods it offers and choose among
    // them.
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && status >= 300 && status < 400) ReadRedirect(handle, finding);
    if (finding.kind != ProbeFinding::Kind::Unknown) return finding;
    const bool notHttp = code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY;
    // Time-outs, refused connections and completed replies end here, without the cost of a second
    // connection.
    if (!notHttp && code != CURLE_RECV_ERROR && code != CURLE_GOT_NOTHING) return finding;
    // A TLS server's answer to plain HTTP is an alert or a reset, whichever the client reads first.
    if (!camera.https && SpeaksTls(camera, seconds))
        finding.kind = ProbeFinding::Kind::Tls;
    else if (notHttp)
        finding.kind = ProbeFinding::Kind::NotHttp;
    else if (code == CURLE_RECV_ERROR)
        finding.kind = ProbeFinding::Kind::Reset;
    // An empty reply from a port without TLS is still Unknown here, since no branch above claims
    // it.
    return finding;
}
