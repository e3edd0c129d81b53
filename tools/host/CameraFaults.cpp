/*
 * Turns the codes and log texts of a failing camera into a fault kind, an exit status, a short
 * name and a sentence of advice. A connection failure goes through ConnectFault first; the kind it
 * gives is then passed with the same code to FaultWords, which puts the number into the sentence.
 * Stream errors take a separate path: StreamErrorStatus picks an RTSP status out of a log line and
 * StreamErrorAdvice chooses its text by that status. The results depend on the arguments alone.
 */
#include "tools/host/CameraFaults.h"

#include <regex>

// Both login faults share status 3, so only FaultName tells them apart. The switch has no default,
// which lets a compiler warn when a new kind lacks a case; 1 is left for a value outside the
// enumeration.
int FaultExitStatus(FaultKind kind)
{
    switch (kind) {
        case FaultKind::None: return 0;
        case FaultKind::LoginRefused:
        case FaultKind::NoCredentials: return 3;
        case FaultKind::NoSuchHost: return 4;
        case FaultKind::Refused: return 5;
        case FaultKind::NoAnswer: return 6;
        case FaultKind::Certificate: return 7;
        case FaultKind::HttpError: return 8;
        case FaultKind::NetworkError: return 9;
        case FaultKind::NoKeyFrame: return 10;
        case FaultKind::StreamLost: return 11;
    }
    return 1;
}

// The strings are literals, so the pointer stays valid for the whole run and must not be freed.
const char* FaultName(FaultKind kind)
{
    switch (kind) {
        case FaultKind::None: return "";
        case FaultKind::LoginRefused: return "loginRefused";
        case FaultKind::NoCredentials: return "noCredentials";
        case FaultKind::NoSuchHost: return "noSuchHost";
        case FaultKind::Refused: return "refused";
        case FaultKind::NoAnswer: return "noAnswer";
        case FaultKind::Certificate: return "certificate";
        case FaultKind::HttpError: return "httpError";
        case FaultKind::NetworkError: return "networkError";
        case FaultKind::NoKeyFrame: return "noKeyFrame";
        case FaultKind::StreamLost: return "streamLost";
    }
    return "";
}

FaultKind ConnectFault(int code, const CameraAddress& camera)
{
    // Must come before the range test below, which would otherwise take 401 and 403 as a plain
    // HttpError.
    if (code == 401 || code == 403) return camera.user.empty() ? FaultKind::NoCredentials : FaultKind::LoginRefused;
    // HTTP statuses and libcurl codes share one int. libcurl's numbers lie below 200, so the range
    // tells them apart: 404 becomes HttpError here, while 7 goes on to the switch and becomes
    // Refused.
    if (code >= 200 && code <= 600) return FaultKind::HttpError;
    switch (code) {
        case 6: return FaultKind::NoSuchHost;
        case 7: return FaultKind::Refused;
        case 28:
        case 52:  // an empty reply: not an HTTP server
            return FaultKind::NoAnswer;
        case 35:  // TLS handshake
        case 51:  // the peer's name does not match
        case 53:
        case 54:
        case 58:
        case 59:
        case 60:
        case 77:
        case 83:
        case 90:
        case 91: return FaultKind::Certificate;
        // Also takes 0, which CameraWatch passes when no logged error matches the camera's host.
        default: return FaultKind::NetworkError;
    }
}

std::string FaultWords(FaultKind kind, int code, const CameraAddress& camera, const std::string& detail)
{
    const std::string port = std::to_string(camera.port);
    const std::string scheme = camera.https ? "HTTPS" : "HTTP";
    switch (kind) {
        case FaultKind::None: return "";
        case FaultKind::LoginRefused:
            return "login refused (HTTP " + std::to_string(code) + "): the user or password is wrong.";
        case FaultKind::NoCredentials:
            return "the camera asks for a login (HTTP " + std::to_string(code) +
                   ") and none was given: put user:password@ before the host.";
        case FaultKind::NoSuchHost:
            return "the host name " + camera.host + " does not resolve (error 6): check the name, or give the " +
                   "camera's IP address.";
        case FaultKind::Refused:
            return "connection refused or host unreachable (error 7): check the address and port " + port +
                   ", and that the camera is on and on this network.";
        case FaultKind::NoAnswer:
            // Codes 28 and 52 come from ConnectFault and need no detail. Any other code, such as
            // the 0 that CameraWatch passes when its own time limit runs out, takes the seconds
            // from detail: "30" gives "no answer within 30 s".
            return (code == 28 ? std::string("no answer in time (error 28)")
                    : code == 52 ? std::string("the port answered nothing HTTP can read (error 52)")
                                 : "no answer within " + detail + " s") +
                   ": is " + port + " the camera's " + scheme + " port?";
        case FaultKind::Certificate:
            return "the camera's certificate is not trusted (error " + std::to_string(code) +
                   "): add #tlsverify=off to the address, or trust the camera's CA (SSL_CERT_FILE).";
        case FaultKind::HttpError:
            return "the camera answered HTTP " + std::to_string(code) +
                   (code == 503 ? ": it is busy or not ready; try again later, or restart the camera."
                    : code == 404 ? ": it does not know the request; is this a camera of this kind, on its web port?"
                                  : ": see the camera's web page for what it refuses.");
        case FaultKind::NetworkError:
            return "network error " + std::to_string(code) + " (a libcurl code): check the address, port and network.";
        case FaultKind::NoKeyFrame:
            return "stream " + detail + " delivered no key frame: check that the camera encodes this stream, " +
                   "and its key-frame (I-frame) interval; run longer if the interval is long.";
        case FaultKind::StreamLost:
            return "a stream was lost for " + detail + " s: check the network and the camera's load" +
                   "; #transport=udp or #transport=rtsph may go where TCP is cut.";
    }
    return "";
}

// The first match wins, and a status counts only after one of the three prefixes and before a
// non-digit or the end: "refused: 461 Unsupported" gives 461, "[4540]" gives 0. The expression is
// static because building one is slow and CameraWatch calls this while it handles log lines.
int StreamErrorStatus(const std::string& text)
{
    // "RTSP SETUP refused: 461 ...", a warning's "[454]" or a status line "RTSP/1.0 404 ...": never
    // a port or an address.
    static const std::regex status(R"((?:refused: |RTSP/1\.0 |\[)([45]\d\d)(?:\D|$))");
    std::smatch match;
    return std::regex_search(text, match, status) ? std::stoi(match[1].str()) : 0;
}

// The texts have no closing full stop because CameraWatch adds one.
std::string StreamErrorAdvice(const std::string& text)
{
    switch (StreamErrorStatus(text)) {
        case 461:
            // The status alone does not say which transport was refused, so the words of the line
            // decide. A line that names neither UDP nor the tunnel is taken as TCP.
            if (text.find("asked for RTP over UDP") != std::string::npos)
                return "the camera refused RTP over UDP (RTSP 461): remove #transport=udp, so RTP goes over TCP";
            if (text.find("asked for RTP over the HTTP tunnel") != std::string::npos)
                return "the camera refused the RTSP-over-HTTP tunnel (RTSP 461): try #transport=udp or "
                       "#transport=tcp";
            return "the camera refused RTP over TCP (RTSP 461): try #transport=udp";
        case 401: return "the camera refused the RTSP login (RTSP 401): check the user and password";
        case 404:
            return "the camera has no stream at the address asked (RTSP 404): check that the stream is enabled "
                   "on the camera, and its channel and stream";
        case 454:
            return "the camera dropped the RTSP session (RTSP 454) and it is set up again; if this repeats, "
                   "the camera may be restarting or short of sessions";
        case 503: return "the camera's RTSP service is busy (RTSP 503): too many clients?";
        default: return "";
    }
}
