// Where and how the plug-in reaches a camera over HTTP, and the start of a long-lived channel's URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "ipcam/EndpointOptions.h"

class TiXmlElement;

namespace ipcam {

// The HttpConfig values; any other value means HTTPS.
enum HttpMode : int32_t {
    kHttpModeHttp = 1,
    kHttpModeAuto = 2,
};

// The option that turns certificate and host-name verification off for a camera that presents a
// certificate of its own: "#tlsverify=off" after the address. Verification is on unless it says "off".
constexpr const char* kTlsVerifyOption = "tlsverify";

// The longest host name DNS allows (RFC 1035), in its dotted text form.
constexpr size_t kMaxHostNameLength = 253;
// The length of the host part of an "ipAddress" value: up to its first '#', where the options begin.
inline size_t EndpointHostLength(const char* ipAddress) { return std::strcspn(ipAddress, "#"); }

// The schema of a camera address's options.
extern const char* const kDeviceEndpointSchema[];
extern const unsigned kDeviceEndpointSchemaSize;

struct SDeviceEndpoint {
    // Bits of Compare's result.
    enum : unsigned { kKindDiffers = 0x1, kAddressDiffers = 0x10, kPortDiffers = 0x100, kOptionsDiffer = 0x1000 };

    SDeviceEndpoint(int32_t kind, std::string address, uint16_t port, const char* const* schema,
                    unsigned schemaSize);
    // With the schema "transport:udp,tcp".
    SDeviceEndpoint(int32_t kind, std::string address, uint16_t port);

    std::string GetOptionsString() const { return options.ToString(); }
    void SetOptionsString(const std::string& text) { options.Parse(text); }
    unsigned Compare(const SDeviceEndpoint& other) const;
    bool operator==(const SDeviceEndpoint& other) const { return Compare(other) == 0; }
    bool operator!=(const SDeviceEndpoint& other) const { return Compare(other) != 0; }

    // False only when the address's options say "tlsverify=off".
    bool VerifiesTls() const { return options.Get(kTlsVerifyOption) != "off"; }

    int32_t kind;
    std::string address;
    uint16_t port;
    EndpointOptions options;
};

struct SUrlBase {
    // scheme is an HTTP mode value (1 HTTP, otherwise HTTPS); port mode 2 takes the scheme's default port.
    SUrlBase(std::string host, int32_t scheme, int32_t portMode, uint16_t port);
    SUrlBase(std::string host, bool secure, uint16_t port);

    std::string ToString() const;

    bool secure;
    int32_t portMode;
    std::string host;
    uint16_t port;
};

std::ostream& operator<<(std::ostream& out, const SUrlBase& base);

// The attributes "ipAddress" (address and options), "Port" and "HttpConfig", on a TinyXML
// element or a description's (ipcam::XmlNode).
template <typename Element>
void SaveEndpointXml(const SDeviceEndpoint& endpoint, Element& element)
{
    element.SetAttribute("ipAddress", endpoint.address + endpoint.GetOptionsString());
    element.SetAttribute("Port", endpoint.port);
    element.SetAttribute("HttpConfig", endpoint.kind);
}
// Absent or unreadable attributes leave their fields as they were.
void LoadEndpointXml(SDeviceEndpoint& endpoint, const TiXmlElement& element);

}  // namespace ipcam
