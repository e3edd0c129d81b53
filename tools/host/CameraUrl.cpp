/*
 * Reads a camera address typed by the user into its parts and checks the options behind the '#'.
 * ParseCameraUrl refuses whatever is not just a scheme, login, host, port and fragment, and hands
 * the fragment on unchecked. CheckCameraOptions looks at that fragment separately and only warns,
 * because a bad option does not make the address unusable. Both work without touching the network.
 */
#include "tools/host/CameraUrl.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part of the URL, percent-decoded when asked; empty when absent.
std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string value(text);
    curl_free(text);
    return value;
}

CameraUrlResult Refuse(std::string error)
{
    CameraUrlResult result;
    result.error = std::move(error);
    return result;
}

// One option the plug-in knows and the values it takes.
struct OptionRule {
    const char* key;
    const char* values;  // "|"-separated, case-insensitive; null: digits
};

// The value lists are printed in warnings as they stand. The names are repeated by hand in the
// warning for an unknown option and in CameraOptionsHelp, so a new option has to be added in those
// places too.
const OptionRule kOptions[] = {
    {"transport", "rtsp|rtspt|tcp|rtspu|udp|http|rtsph|rtsphs"},
    {"timestamp", "server|camera"},
    {"timezone", "camera|server"},
    {"tlsverify", "on|off"},
    {"g726", "rfc3551|aal2"},
    {"tunnelport", nullptr},
};

// A rule without a list takes one to five digits: "8080" passes, an empty value or "80a" does not.
bool ValueAllowed(const OptionRule& rule, const std::string& value)
{
    if (rule.values == nullptr)
        return !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
    // Compares whole choices, so "rts" does not pass as a part of "rtsp". For "TCP" against the
    // transport list the loop tries "rtsp", then "rtspt", then matches "tcp". After the last
    // choice there is no bar left, which ends the loop.
    std::string list = rule.values;
    size_t start = 0;
    for (;;) {
        size_t bar = list.find('|', start);
        std::string choice = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (strcasecmp(choice.c_str(), value.c_str()) == 0) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

}  // namespace

CameraUrlResult ParseCameraUrl(const std::string& text)
{
    // Without "://" this is the whole text, which does no harm because the next test refuses that
    // case before the scheme is used.
    const std::string scheme = text.substr(0, text.find("://"));
    if (text.find("://") == std::string::npos)
        return Refuse("the address must begin with http:// or https://");
    if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)
        return Refuse("the scheme (before ://) is not http or https");
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return Refuse("cannot read the address (out of memory)");
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (code != CURLUE_OK) {
        // libcurl's text is the fallback; the codes a typing mistake is likely to cause get
        // plainer words. None of them repeats the address, which may hold a password.
        std::string what = curl_url_strerror(code);
        if (code == CURLUE_BAD_PORT_NUMBER) what = "the port is not a number from 1 to 65535";
        if (code == CURLUE_BAD_LOGIN || code == CURLUE_BAD_USER || code == CURLUE_BAD_PASSWORD)
            what = "the user:password part is malformed";
        if (code == CURLUE_BAD_IPV6) what = "the IPv6 address in brackets is malformed";
        if (code == CURLUE_NO_HOST || code == CURLUE_BAD_HOSTNAME) what = "the host name is missing or malformed";
        return Refuse(what);
    }
    CameraAddress camera;
    camera.https = strcasecmp(scheme.c_str(), "https") == 0;
    camera.host = Part(url.get(), CURLUPART_HOST);
    if (camera.host.empty()) return Refuse("the host name is missing");
    const std::string path = Part(url.get(), CURLUPART_PATH);
    // libcurl reports "/" for an address without a path, so that has to pass as well.
    if (!path.empty() && path != "/")
        return Refuse("a path after the host is not allowed: give only the host and port");
    if (!Part(url.get(), CURLUPART_QUERY).empty()) return Refuse("a query ('?...') is not allowed: options go after '#'");
    // A login with reserved characters must be percent-encoded in an address: "p%40ss" becomes
    // "p@ss" here. The user and password are the only parts that are decoded.
    camera.user = Part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
    camera.password = Part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    const std::string port = Part(url.get(), CURLUPART_PORT);
    // libcurl has already refused a port that is not a number or is above 65535, so stoi does not
    // throw and the cast loses nothing. Without a port the scheme decides: 443 or 80.
    camera.port = static_cast<uint16_t>(port.empty() ? (camera.https ? 443 : 80) : std::stoi(port));
    if (camera.port == 0) return Refuse("the port is not a number from 1 to 65535");
    const std::string fragment = Part(url.get(), CURLUPART_FRAGMENT);
    // Stored with its '#', the form CheckCameraOptions expects: it drops the first character
    // without looking at it.
    if (!fragment.empty()) camera.options = "#" + fragment;
    CameraUrlResult result;
    result.ok = true;
    result.camera = camera;
    return result;
}

std::vector<std::string> CheckCameraOptions(const std::string& options)
{
    std::vector<std::string> warnings;
    // Covers both no options and a lone '#'.
    if (options.size() < 2) return warnings;
    const std::string list = options.substr(1);
    size_t start = 0;
    while (start <= list.size()) {
        size_t amp = list.find('&', start);
        std::string piece = list.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // One past the size ends the loop, whose condition still lets the size itself in. For
        // "transport=udp&foo=1" the first piece sets start to 14, and the second, "foo=1", sets it
        // to 20, past the length of 19.
        start = amp == std::string::npos ? list.size() + 1 : amp + 1;
        // Doubled or trailing '&' signs give empty pieces, which are passed over without a
        // warning.
        if (piece.empty()) continue;
        size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            warnings.push_back("option '" + piece + "' has no value (key=value); the plug-in ignores it");
            continue;
        }
        // Splits at the first '=', so any further one belongs to the value.
        const std::string key = piece.substr(0, equals), value = piece.substr(equals + 1);
        const OptionRule* rule = nullptr;
        for (const auto& r : kOptions)
            if (strcasecmp(r.key, key.c_str()) == 0) rule = &r;
        if (rule == nullptr) {
            warnings.push_back("option '" + key + "' is not one the plug-in knows (" +
                               "transport, timestamp, timezone, tlsverify, g726, tunnelport); it is ignored");
        } else if (!ValueAllowed(*rule, value)) {
            warnings.push_back("option " + key + "=" + value + ": the value is not one of " +
                               (rule->values ? std::string(rule->values) : std::string("a port number")) +
                               "; the plug-in keeps its default");
        }
    }
    return warnings;
}

// The defaults named here are plain text: nothing in the option table holds them, so they have to
// be kept in step with the plug-in by hand.
const char* CameraOptionsHelp()
{
    return "Camera options (after '#', joined with '&', e.g. http://admin:pw@10.0.0.5/#transport=udp&tlsverify=off):\n"
           "  transport=rtsp|rtspt|tcp   RTSP interleaved over TCP (the default)\n"
           "  transport=rtspu|udp        RTP over UDP\n"
           "  transport=rtsph|rtsphs     RTSP tunnelled over HTTP / HTTPS\n"
           "  timestamp=server|camera    frame times from the server's clock or the camera's (default camera)\n"
           "  timezone=camera|server     read the camera's time zone (camera) or not (default)\n"
           "  tlsverify=on|off           check the camera's HTTPS certificate (default on)\n"
           "  g726=rfc3551|aal2          G.726 code-word order the camera sends (default aal2, repacked)\n"
           "  tunnelport=N               the camera's port for the RTSP-over-HTTP tunnel\n"
           "An unknown option or value is warned about on stderr: the plug-in would ignore it.\n";
}
