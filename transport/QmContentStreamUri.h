// A stream address with the system's scheme types: how the stream is fetched (UDP, TCP, the
// HTTP or HTTPS tunnel) and the address text it is known by.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtsp/ContentStreamUri.h"

namespace transport {

class QmContentStreamUri : public ContentStreamUri {
public:
    QmContentStreamUri();
    ~QmContentStreamUri() override = default;
    QmContentStreamUri(const QmContentStreamUri&) = default;
    QmContentStreamUri& operator=(const QmContentStreamUri&) = default;

    // The scheme text of a type; "rtsphs" for 7 and for every type without a text of its own.
    virtual const char* SchemeName(const StreamUriType& type) const;
    // The type of a scheme text, compared exactly; 0 for any other text.
    virtual StreamUriType ParseScheme(const std::string& text) const;
    // The address text, with the credentials when the embed-credentials flag is set.
    virtual std::string GetAddress() const;
    virtual bool HasTransportOverride() const { return transportOverride_; }
    virtual bool IsSecure() const { return type_ == kUriTypeSecureTunnel; }
    virtual bool IsTunnelled() const { return type_ == kUriTypeTunnel || type_ == kUriTypeSecureTunnel; }
    virtual bool IsInterleaved() const { return type_ == kUriTypeTcp || IsTunnelled(); }
    // The base's Clear, then tunnel port 0 and embed-port off; the embed-credentials flag and
    // any options stay.
    void Clear() override;

    // GetAddress with the password replaced by "***": the form for log lines.
    std::string GetLogAddress() const;
    // The tunnel port, else the given port, else 443 for HTTPS and 80 for HTTP.
    uint16_t TunnelPortOrDefault(uint16_t given) const;

protected:
    // scheme "://" host, and the port unless it is "0", "554" or "80" (tunnels write none).
    std::string SchemeHostPort() const;

private:
    std::string AddressWithPassword(const std::string& password) const;
};

// Replaces out by the scheme text of types 1 to 4, 6 and 7; leaves it for any other type.
void AssignSchemeName(const StreamUriType& type, std::string& out);
// "JPEG" for 0, "MPEG4" for 4, "H264" for 5, "H265" for 6, "INVALID" for every other code.
void CodecNameFromCode(unsigned code, std::string& out);

}  // namespace transport
