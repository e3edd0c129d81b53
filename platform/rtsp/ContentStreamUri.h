// The fields of a stream address that every transport reads: scheme, host, port, path,
// credentials and the scheme type. Derived classes add their own parsing and options.
#pragma once

#include <cstdint>
#include <string>

// Scheme types: 0 unknown, 1 "rtsp", 2 "rtspu"/"udp", 3 "rtspt"/"tcp", 4 "http", 5 none,
// 6 "rtsph", 7 "rtsphs".
using StreamUriType = int32_t;

namespace transport {

class ContentStreamUri {
public:
    ContentStreamUri() { Clear(); }
    virtual ~ContentStreamUri() = default;
    ContentStreamUri(const ContentStreamUri&) = default;
    ContentStreamUri& operator=(const ContentStreamUri&) = default;

    virtual void Clear();
    // Parses "scheme://[user[:password]@]host[:port][/path]". Returns 0 on success, -1 when the
    // text is not such an address (the fields are then cleared).
    int ParseStreamAddress(const std::string& text);

    // "rtsp://host[:port]/path", without credentials: the address requests are sent to.
    std::string RequestUrl() const;

    std::string scheme_;
    std::string host_;
    std::string user_;
    std::string password_;
    std::string port_;
    std::string path_;
    StreamUriType type_ = 0;
    bool transportOverride_ = false;
};

}  // namespace transport
