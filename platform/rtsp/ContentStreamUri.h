// The stream address record that every transport reads: scheme, host, port, path, credentials,
// the scheme type and the tunnel settings. Derived classes add their own parsing and options.
#pragma once

#include <cstdint>
#include <string>

// Scheme types of a stream address.
using StreamUriType = int32_t;
constexpr StreamUriType kUriTypeUnknown = 0;
constexpr StreamUriType kUriTypeRtsp = 1;          // "rtsp"
constexpr StreamUriType kUriTypeUdp = 2;           // "rtspu", "udp"
constexpr StreamUriType kUriTypeTcp = 3;           // "rtspt", "tcp"
constexpr StreamUriType kUriTypeHttp = 4;          // "http"
constexpr StreamUriType kUriTypeNone = 5;
constexpr StreamUriType kUriTypeTunnel = 6;        // "rtsph": RTSP over HTTP
constexpr StreamUriType kUriTypeSecureTunnel = 7;  // "rtsphs": RTSP over HTTPS

namespace transport {

// A host as a URL writes it: an IPv6 literal in brackets (RFC 3986 section 3.2.2), anything else
// as it is.
std::string UrlHost(const std::string& host);
// A host as written in a URL, without the brackets around an IPv6 literal.
std::string BareHost(const std::string& host);

class ContentStreamUri {
public:
    ContentStreamUri() { ContentStreamUri::Clear(); }
    virtual ~ContentStreamUri() = default;
    ContentStreamUri(const ContentStreamUri&) = default;
    ContentStreamUri& operator=(const ContentStreamUri&) = default;

    // Resets the address: texts emptied, type 0, no transport override. The tunnel port and the
    // embed flags are left to the derived classes.
    virtual void Clear();
    // Parses "scheme://[user[:password]@]host[:port][/path]". Returns 0 on success, -1 when the
    // text is not such an address (the address part is then cleared).
    int ParseStreamAddress(const std::string& text);

    // "rtsp://host[:port]/path", without credentials: the address requests are sent to.
    std::string RequestUrl() const;

    std::string scheme_;  // e.g. "rtsp"
    std::string host_;  // an IPv6 literal without brackets
    std::string user_;
    std::string password_;
    std::string port_;  // the RTSP port as decimal text, "" or "0" when none
    std::string path_;  // after host and port, without the leading "/", query included
    StreamUriType type_ = kUriTypeUnknown;
    bool transportOverride_ = false;  // a "transport" option has set the type
    uint16_t tunnelPort_ = 0;         // HTTP or HTTPS port of the tunnel, 0 when none
    bool embedPort_ = false;          // write the port even when it is the default
    bool embedCredentials_ = false;   // write user name and password into the address text
};

}  // namespace transport
