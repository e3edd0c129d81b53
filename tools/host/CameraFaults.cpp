/*
 * Turns the number behind a failed camera connection, or a failure of its stream, into a fault
 * kind, and each kind into an exit status, a short name and a sentence for the user. HTTP statuses
 * and libcurl codes arrive in the same int, and ConnectFault sorts them into kinds. FaultWords
 * then picks the wording, leaving the two kinds with many causes to NoAnswerWords and
 * NetworkWords. FindingFault and FindingWords do the same for what a probe of the camera found.
 * The stream error functions work on logged text instead of a code. Apart from one constant regex,
 * nothing is kept between calls.
 */
#include "tools/host/CameraFaults.h"

#include <curl/curl.h>

#include <regex>

// Both login kinds share status 3, so a caller that must tell them apart needs FaultName. The
// other kinds have a status of their own.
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
        case FaultKind::StreamDown: return 12;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that checks enum switches can point out a newly added kind that has no status here.
    return 1;
}

// The result is a string literal: the caller neither frees it nor has to copy it.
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
        case FaultKind::StreamDown: return "streamDown";
    }
    return "";
}

// Sorts by number alone, which works because libcurl's error codes lie below 200. The user name
// matters only for a refused login: 401 gives NoCredentials with an empty user and LoginRefused
// otherwise. Further examples: 503 gives HttpError, 60 gives Certificate, 56 gives NetworkError.
FaultKind ConnectFault(int code, const CameraAddress& camera)
{
    // Must come before the range test below, which would otherwise turn 401 and 403 into a plain
    // HttpError.
    if (code == 401 || code == 403) return camera.user.empty() ? FaultKind::NoCredentials : FaultKind::LoginRefused;
    if (code >= 200 && code <= 600) return FaultKind::HttpError;
    switch (code) {
        case 6: return FaultKind::NoSuchHost;
        case 7: return FaultKind::Refused;
        case 1:   // no HTTP status line (or a redirect refused: only the camera's own answer tells)
        case 8:   // a malformed HTTP reply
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
        // Also takes 0, the case of no code at all; NetworkWords has its own wording for that.
        default: return FaultKind::NetworkError;
    }
}

namespace {

std::string Code(int code) { return "(error " + std::to_string(code) + ")"; }

// Asks about the port because a wrong one is a common cause of an unreadable reply. For port 8080
// of an http address it gives "is 8080 the camera's HTTP port?".
std::string PortQuestion(const CameraAddress& camera)
{
    return "is " + std::to_string(camera.port) + " the camera's " + (camera.https ? "HTTPS" : "HTTP") + " port?";
}

// The detail is used only for code 0, where it must be the number of seconds waited. With any
// other code the number itself is printed and detail is ignored.
std::string NoAnswerWords(int code, const CameraAddress& camera, const std::string& detail)
{
    switch (code) {
        case 0: return "no answer within " + detail + " s: " + PortQuestion(camera);
        case 1:
            return "the camera's reply is not HTTP, or it redirected to an address that is not followed " +
                   Code(code) + ": " + PortQuestion(camera);
        case 8:
            return "the reply is not HTTP (a malformed status or header line) " + Code(code) + ": " +
                   PortQuestion(camera);
        case 28: return "no answer in time " + Code(code) + ": " + PortQuestion(camera);
        case 52: return "the port answered nothing HTTP can read " + Code(code) + ": " + PortQuestion(camera);
        default: return "no HTTP answer " + Code(code) + ": " + PortQuestion(camera);
    }
}

std::string NetworkWords(int code, const CameraAddress& camera)
{
    // Begins with a colon and ends with a full stop, so a text it is appended to must have no
    // punctuation at its end.
    const std::string check = ": check the address, port and network.";
    switch (code) {
        case 0: return "a network error the plug-in gave no code for" + check;
        case 18:
            return "the camera closed the connection before its reply was complete " + Code(code) +
                   ": check the network and the camera's load.";
        case 23:
            return "the camera's reply was larger than the plug-in takes " + Code(code) +
                   ": is this a camera of this kind, on its web port?";
        case 27:
        case 100:
            return "the camera's reply header was too large " + Code(code) +
                   ": is this a camera of this kind, on its web port?";
        case 47:
            return "the camera redirects without end, too many redirects " + Code(code) +
                   ": check the camera's web settings (HTTP or HTTPS).";
        case 55: return "sending to the camera failed, the connection was cut " + Code(code) + check;
        case 56:
            return "the connection was reset, or the port does not speak HTTP " + Code(code) + ": " +
                   PortQuestion(camera);
        // The plug-in's own statuses 101 and 102 need cases here: the default would hand them to
        // libcurl, which would describe them as something else or as unknown.
        case 101: return "the plug-in's HTTP channel to the camera was busy (its status 101)" + check;
        case 102: return "the plug-in had too many HTTP transfers at once (its status 102).";
        // Any other number, such as 16, is shown with libcurl's own description, so a code without
        // a case still tells the user something.
        default:
            return "network error " + std::to_string(code) + " (libcurl: " +
                   curl_easy_strerror(static_cast<CURLcode>(code)) + ")" + check;
    }
}

}  // namespace

// Which arguments count depends on the kind: the login kinds and HttpError print the code,
// NoSuchHost prints the host, NoKeyFrame takes detail as a stream, and StreamLost takes it as
// seconds. The password of the camera is not put into any of the texts.
std::string FaultWords(FaultKind kind, int code, const CameraAddress& camera, const std::string& detail)
{
    const std::string port = std::to_string(camera.port);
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
        case FaultKind::NoAnswer: return NoAnswerWords(code, camera, detail);
        case FaultKind::Certificate:
            // A failed handshake may only mean that the port is not an HTTPS one, so it gets the
            // port question. The advice on certificate checking below would not help there.
            if (code == 35)
                return "the TLS handshake with the camera failed " + Code(code) + ": " + PortQuestion(camera) +
                       " If it is, its TLS may be one this system does not take.";
            return "the camera's certificate is not trusted " + Code(code) +
                   ": add #tlsverify=off to the address, or trust the camera's CA (SSL_CERT_FILE).";
        case FaultKind::HttpError:
            // The status picks the advice: 503 suggests waiting, 404 doubts the kind of camera or
            // the port, and any other, such as 500, points to the camera's web page.
            return "the camera answered HTTP " + std::to_string(code) +
                   (code == 503 ? ": it is busy or not ready; try again later, or restart the camera."
                    : code == 404 ? ": it does not know the request; is this a camera of this kind, on its web port?"
                                  : ": see the camera's web page for what it refuses.");
        case FaultKind::NetworkError: return NetworkWords(code, camera);
        case FaultKind::NoKeyFrame:
            return "stream " + detail + " delivered no key frame: check that the camera encodes this stream, " +
                   "and its key-frame (I-frame) interval; run longer if the interval is long.";
        case FaultKind::StreamLost:
            return "a stream was lost for " + detail + " s: check the network and the camera's load" +
                   "; #transport=udp or #transport=rtsph may go where TCP is cut.";
        case FaultKind::StreamDown: {
            // With detail "2 14" the space is at 1, so the stream is "2" and the silence "14"
            // seconds. With "2" alone find returns npos, substr takes the whole text, and the part
            // about silence is left out.
            const size_t space = detail.find(' ');
            const std::string stream = detail.substr(0, space);
            const std::string silent =
                space == std::string::npos ? "" : " (no frame in its last " + detail.substr(space + 1) + " s)";
            return "stream " + stream + " was not playing when the run ended" + silent +
                   ": check the camera's RTSP service, its load and the network.";
        }
    }
    return "";
}

// A finding can change the kind that the code alone gave. Code 1 is NoAnswer in ConnectFault, but
// once the probe saw a redirect it becomes NetworkError, and the exit status goes from 6 to 9.
// Unknown gives None, which tells the caller to keep its first result.
FaultKind FindingFault(const ProbeFinding& finding)
{
    switch (finding.kind) {
        case ProbeFinding::Kind::Unknown: return FaultKind::None;
        case ProbeFinding::Kind::NotHttp:
        case ProbeFinding::Kind::Tls: return FaultKind::NoAnswer;
        case ProbeFinding::Kind::Redirect:
        case ProbeFinding::Kind::Reset: return FaultKind::NetworkError;
    }
    return FaultKind::None;
}

// The code is only printed: it is the one the plug-in reported, while the finding alone chooses
// the sentence.
std::string FindingWords(const ProbeFinding& finding, int code, const CameraAddress& camera)
{
    const std::string port = std::to_string(camera.port);
    switch (finding.kind) {
        case ProbeFinding::Kind::Unknown: return "";
        case ProbeFinding::Kind::Redirect: {
            std::string why;
            // The order matters. An ftp target of an https camera must get the first reason, and
            // only a step from https down to http gets the second. What remains, such as http to
            // https, gets the general one. The comparison is case-sensitive, so it relies on the
            // scheme being in lower case.
            if (finding.scheme != "http" && finding.scheme != "https")
                why = "only http and https addresses are followed.";
            else if (camera.https && finding.scheme == "http")
                why = "a request made over HTTPS is not followed to plain HTTP, where the login would travel "
                      "in the clear.";
            else
                why = "the plug-in does not follow it.";
            return "the camera redirected to " + finding.target + ", which is refused " + Code(code) + ": " + why;
        }
        case ProbeFinding::Kind::NotHttp:
            return "port " + port + " answers something that is not HTTP " + Code(code) + ": " + PortQuestion(camera);
        case ProbeFinding::Kind::Tls:
            return "port " + port + " speaks TLS (HTTPS), not plain HTTP " + Code(code) +
                   ": give the address as https://.";
        case ProbeFinding::Kind::Reset:
            return "the camera reset the connection " + Code(code) + ": check the network, port " + port +
                   " and the camera's load.";
    }
    return "";
}

int StreamErrorStatus(const std::string& text)
{
    // "RTSP SETUP refused: 461 ...", a warning's "[454]" or a status line "RTSP/1.0 404 ...": never
    // a port or an address.
    static const std::regex status(R"((?:refused: |RTSP/1\.0 |\[)([45]\d\d)(?:\D|$))");
    // The pattern wants 4 or 5, two more digits and then a non-digit or the end, so "refused: 461
    // Unsupported" gives 461 while "refused: 4610" gives nothing. The first match in the text
    // wins. Three digits cannot overflow stoi.
    std::smatch match;
    return std::regex_search(text, match, status) ? std::stoi(match[1].str()) : 0;
}

// Works on the status found in the text, so a line without one counts as 0 and gets no advice,
// like a status that has no case here, such as 500.
std::string StreamErrorAdvice(const std::string& text)
{
    switch (StreamErrorStatus(text)) {
        case 461:
            // A 461 refuses the transport, so the advice depends on which one was asked for. These
            // phrases must match the logged text exactly; if their wording changes, the line falls
            // through to the advice for TCP.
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
