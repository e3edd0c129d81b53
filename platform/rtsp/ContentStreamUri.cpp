#include "platform/rtsp/ContentStreamUri.h"

namespace transport {

namespace {

// The comparison is exact and case-sensitive. An unlisted scheme gives kUriTypeUnknown, which does
// not make parsing fail.
StreamUriType TypeOfScheme(const std::string& scheme)
{
    if (scheme == "rtsp") return kUriTypeRtsp;
    if (scheme == "rtspu" || scheme == "udp") return kUriTypeUdp;
    if (scheme == "rtspt" || scheme == "tcp") return kUriTypeTcp;
    if (scheme == "http") return kUriTypeHttp;
    if (scheme == "rtsph") return kUriTypeTunnel;
    if (scheme == "rtsphs") return kUriTypeSecureTunnel;
    return kUriTypeUnknown;
}

// RFC 3986 percent-decoding of the user-info part.
std::string PercentDecode(const std::string& text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands: "p%40" becomes "p@", while
        // "50%" and "%zz" stay unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::string UrlHost(const std::string& host)
{
    if (host.find(':') == std::string::npos || host.front() == '[') return host;
    return "[" + host + "]";
}

std::string BareHost(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

void ContentStreamUri::Clear()
{
    scheme_.clear();
    host_.clear();
    user_.clear();
    password_.clear();
    port_.clear();
    path_.clear();
    type_ = kUriTypeUnknown;
    transportOverride_ = false;
}

int ContentStreamUri::ParseStreamAddress(const std::string& text)
{
    // The qualified name bypasses virtual dispatch, so an override of Clear does not run here.
    ContentStreamUri::Clear();
    size_t sep = text.find("://");
    if (sep == std::string::npos || sep == 0) return -1;
    std::string scheme = text.substr(0, sep);
    std::string rest = text.substr(sep + 3);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::string user, password;
    // The last "@" ends the user info: "a:b@c@cam" gives user "a", password "b@c" and host "cam".
    // A "/" in a password must come as %2F, since the first "/" has already ended this part.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        size_t colon = info.find(':');
        user = PercentDecode(info.substr(0, colon));
        if (colon != std::string::npos) password = PercentDecode(info.substr(colon + 1));
    }
    std::string host = authority, port;
    if (!authority.empty() && authority[0] == '[') {  // IPv6 literal
        size_t close = authority.find(']');
        if (close == std::string::npos) return -1;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return -1;
            port = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.rfind(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    // An empty port passes, so "cam:" counts as an address without a port.
    for (char c : port)
        if (c < '0' || c > '9') return -1;
    if (host.empty()) return -1;
    scheme_ = scheme;
    host_ = host;
    user_ = user;
    password_ = password;
    port_ = port;
    path_ = path;
    type_ = TypeOfScheme(scheme);
    return 0;
}

std::string ContentStreamUri::RequestUrl() const
{
    std::string url = "rtsp://" + UrlHost(host_);
    if (!port_.empty() && port_ != "0") url += ":" + port_;
    url += "/" + path_;
    return url;
}

}  // namespace transport
