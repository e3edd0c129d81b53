// The stream address record that every transport reads: scheme, host, port, path, credentials,
// the scheme type and the tunnel settings. Derived classes add their own parsing and options.
#pragma once

#include <cstdint>
#include <string>

// Scheme types: 0 unknown, 1 "rtsp", 2 "rtspu"/"udp", 3 "rtspt"/"tcp", 4 "http", 5 none,
// 6 "rtsph", 7 "rtsphs".
using StreamUriType = int32_t;

namespace transport {

class ContentStreamUri {
public:
    ContentStreamUri() = default;
    virtual ~ContentStreamUri() = default;
    ContentStreamUri(const ContentStreamUri&) = default;
    ContentStreamUri& operator=(const ContentStreamUri&) = default;

    // Resets the address: texts emptied, type 0, no transport override. The tunnel port and the
    // embed flags are left to the derived classes.
    virtual void Clear()
    {
        scheme_.clear();
        host_.clear();
        user_.clear();
        password_.clear();
        port_.clear();
        path_.clear();
        type_ = 0;
        transportOverride_ = false;
    }

    // Fills the texts from "scheme://[user[:password]@]host[:port][/path]". Returns 0 on
    // success, -1 (changing nothing) when the text is not such an address.
    int ParseStreamAddress(const std::string& text)
    {
        size_t sep = text.find("://");
        if (sep == std::string::npos || sep == 0) return -1;
        std::string rest = text.substr(sep + 3);
        size_t slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        std::string user, password;
        size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            std::string info = authority.substr(0, at);
            authority.erase(0, at + 1);
            size_t colon = info.find(':');
            user = info.substr(0, colon);
            if (colon != std::string::npos) password = info.substr(colon + 1);
        }
        std::string host = authority, port;
        size_t colon = authority.rfind(':');
        if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (host.empty() || port.find_first_not_of("0123456789") != std::string::npos) return -1;
        scheme_ = text.substr(0, sep);
        host_ = host;
        user_ = user;
        password_ = password;
        port_ = port;
        path_ = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        return 0;
    }

    std::string scheme_;  // e.g. "rtsp"
    std::string host_;
    std::string user_;
    std::string password_;
    std::string port_;  // the RTSP port as decimal text, "" or "0" when none
    std::string path_;  // after host and port, without the leading "/", query included
    StreamUriType type_ = 0;
    bool transportOverride_ = false;  // a "transport" option has set the type
    uint16_t tunnelPort_ = 0;         // HTTP or HTTPS port of the tunnel, 0 when none
    bool embedPort_ = false;          // write the port even when it is the default
    bool embedCredentials_ = false;   // write user name and password into the address text
};

}  // namespace transport
