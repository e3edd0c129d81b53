#include "ipcam/DeviceEndpoint.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace ipcam {

const char* const kDeviceEndpointSchema[] = {
    "transport:tcp,udp,rtsph",
    "timestamp:server",
    "timezone:utc,camera",
    "tlsverify:on,off",
    "g726:aal2,rfc3551",
};
const unsigned kDeviceEndpointSchemaSize = sizeof kDeviceEndpointSchema / sizeof kDeviceEndpointSchema[0];

namespace {

const char* const kTransportSchema[] = {"transport:udp,tcp"};

// The first character must be a digit because strtoul itself would take blanks and signs, even
// "-1". Text after the number or a value over 65535 fails, and port is then left alone.
bool ParsePort(const char* text, uint16_t& port)
{
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0xFFFF) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

SDeviceEndpoint::SDeviceEndpoint(int32_t kind, std::string address, uint16_t port, const char* const* schema,
                                 unsigned schemaSize)
    : kind(kind), address(std::move(address)), port(port), options(schema, schemaSize)
{
}

// This schema has no tlsverify, so parsing such an option drops it and VerifiesTls stays true.
SDeviceEndpoint::SDeviceEndpoint(int32_t kind, std::string address, uint16_t port)
    : SDeviceEndpoint(kind, std::move(address), port, kTransportSchema, 1)
{
}

unsigned SDeviceEndpoint::Compare(const SDeviceEndpoint& other) const
{
    unsigned mask = 0;
    if (kind != other.kind) mask |= kKindDiffers;
    if (address != other.address) mask |= kAddressDiffers;
    if (port != other.port) mask |= kPortDiffers;
    // Compared as normalised text, so a mere difference in letter case between two parsed option
    // strings does not count.
    if (GetOptionsString() != other.GetOptionsString()) mask |= kOptionsDiffer;
    return mask;
}

SUrlBase::SUrlBase(std::string host, int32_t scheme, int32_t portMode, uint16_t port)
    : secure(scheme != kHttpModeHttp),
      portMode(portMode),
      host(std::move(host)),
      port(portMode == kHttpModeAuto ? (scheme == kHttpModeHttp ? 80 : 443) : port)
{
}

SUrlBase::SUrlBase(std::string host, bool secure, uint16_t port)
    : secure(secure), portMode(0), host(std::move(host)), port(port)
{
}

std::ostream& operator<<(std::ostream& out, const SUrlBase& base)
{
    out << (base.secure ? "https://" : "http://") << base.host;
    // No port is written in automatic mode or for 0, which leaves the scheme's default.
    if (base.portMode != kHttpModeAuto && base.port != 0) out << ':' << base.port;
    return out << '/';
}

std::string SUrlBase::ToString() const
{
    std::ostringstream out;
    out << *this;
    return out.str();
}

void LoadEndpointXml(SDeviceEndpoint& endpoint, const TiXmlElement& element)
{
    uint16_t port = 0;
    if (ParsePort(element.Attribute("Port"), port)) endpoint.port = port;

    if (const char* address = element.Attribute("ipAddress")) {
        const size_t host = EndpointHostLength(address);
        endpoint.address.assign(address, host);
        endpoint.SetOptionsString(std::string(address + host));
    }

    int kind = 0;
    if (element.QueryIntAttribute("HttpConfig", &kind) == TIXML_SUCCESS) endpoint.kind = kind;
}

}  // namespace ipcam
