#include "transport/QmContentStreamUri.h"

namespace transport {

namespace {

const char* const kDefaultRtspPort = "554";
const char* const kDefaultHttpPort = "80";
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

struct SchemeText {
    const char* text;
    StreamUriType type;
};
// Texts accepted for each type; the first of a type is its name.
const SchemeText kSchemes[] = {{"rtsp", kUriTypeRtsp},  {"rtspu", kUriTypeUdp},      {"udp", kUriTypeUdp},
                               {"rtspt", kUriTypeTcp},  {"tcp", kUriTypeTcp},        {"http", kUriTypeHttp},
                               {"rtsph", kUriTypeTunnel}, {"rtsphs", kUriTypeSecureTunnel}};

// Null means the type has no table entry; SchemeName then falls back to a fixed text, while
// AssignSchemeName leaves its output untouched.
const char* NameOfType(StreamUriType type)
{
    for (const SchemeText& scheme : kSchemes)
        if (scheme.type == type) return scheme.text;
    return nullptr;
}

// The stream-URI module's codec texts.
const char* const kCodecJpeg = "JPEG";
const char* const kCodecMpeg4 = "MPEG4";
const char* const kCodecH264 = "H264";
const char* const kCodecH265 = "H265";
const char* const kCodecInvalid = "INVALID";

}  // namespace

QmContentStreamUri::QmContentStreamUri()
{
    // Clear keeps embedCredentials_, so the constructor has to give that flag its first value
    // itself.
    ContentStreamUri::Clear();
    tunnelPort_ = 0;
    embedPort_ = false;
    embedCredentials_ = false;
}

const char* QmContentStreamUri::SchemeName(const StreamUriType& type) const
{
    const char* name = NameOfType(type);
    return name ? name : "rtsphs";
}

StreamUriType QmContentStreamUri::ParseScheme(const std::string& text) const
{
    // Aliases do not survive a round trip: "udp" parses to kUriTypeUdp, which SchemeName turns
    // into "rtspu".
    for (const SchemeText& scheme : kSchemes)
        if (text == scheme.text) return scheme.type;
    return kUriTypeUnknown;
}

void QmContentStreamUri::Clear()
{
    ContentStreamUri::Clear();
    tunnelPort_ = 0;
    embedPort_ = false;
}

std::string QmContentStreamUri::SchemeHostPort() const
{
    std::string text = scheme_ + "://" + UrlHost(host_);
    if (!IsTunnelled() && port_ != "0" && port_ != kDefaultRtspPort && port_ != kDefaultHttpPort)
        text += ":" + port_;
    return text;
}

std::string QmContentStreamUri::AddressWithPassword(const std::string& password) const
{
    std::string text = scheme_ + "://";
    if (embedCredentials_) text += user_ + ":" + password + "@";
    text += UrlHost(host_);
    if (!IsTunnelled()) {
        if (port_ == "0") {
            if (embedPort_) text += ":554";
        } else if (port_ != kDefaultRtspPort && port_ != kDefaultHttpPort) {
            text += ":" + port_;
        }
    } else if (tunnelPort_ == 0) {
        if (embedPort_) text += ":554";
    } else if (embedPort_ || tunnelPort_ != (IsSecure() ? kHttpsPort : kHttpPort)) {
        text += ":" + std::to_string(tunnelPort_);
    }
    if (!path_.empty()) text += "/" + path_;
    return text;
}

std::string QmContentStreamUri::GetAddress() const { return AddressWithPassword(password_); }

std::string QmContentStreamUri::GetLogAddress() const { return AddressWithPassword("***"); }

uint16_t QmContentStreamUri::TunnelPortOrDefault(uint16_t given) const
{
    if (tunnelPort_) return tunnelPort_;
    if (given) return given;
    return IsSecure() ? kHttpsPort : kHttpPort;
}

void AssignSchemeName(const StreamUriType& type, std::string& out)
{
    if (const char* name = NameOfType(type)) out = name;
}

void CodecNameFromCode(unsigned code, std::string& out)
{
    switch (code) {
        case 0:
            out = kCodecJpeg;
            break;
        case 4:
            out = kCodecMpeg4;
            break;
        case 5:
            out = kCodecH264;
            break;
        case 6:
            out = kCodecH265;
            break;
        default:
            out = kCodecInvalid;
            break;
    }
}

}  // namespace transport
