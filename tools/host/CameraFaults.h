// What went wrong with a camera, in plain words, from the codes the plug-in reports: HTTP
// statuses, libcurl error codes and the stream's failures. Each fault has its own exit status.
#pragma once

#include <string>

#include "tools/host/CameraDocuments.h"
#include "tools/host/CameraProbe.h"

enum class FaultKind {
    None,
    LoginRefused,   // 401/403 with a user given
    NoCredentials,  // 401/403 without one
    NoSuchHost,     // libcurl 6
    Refused,        // libcurl 7: refused or unreachable
    NoAnswer,       // libcurl 28, or nothing within the connect time-out; a reply that is not HTTP (1, 8, 52)
    Certificate,    // libcurl 60 and the other TLS failures
    HttpError,      // the camera answered another HTTP error (503, 404, ...)
    NetworkError,   // any other libcurl failure: a reset, a reply too large, a redirect refused or looping
    NoKeyFrame,     // connected, but a configured stream never delivered a key frame
    StreamLost,     // a stream was lost longer than --max-outage
    StreamDown,     // a stream was not playing when the run ended
};

// The exit status of plugin-host for a fault (0 for None).
int FaultExitStatus(FaultKind kind);
// The fault's name in the summary ("loginRefused", ...; "" for None).
const char* FaultName(FaultKind kind);

// The fault that a failed connection attempt shows: an HTTP status (200..600) or a libcurl code.
FaultKind ConnectFault(int code, const CameraAddress& camera);

// What failed and what to try, one sentence or two. code: the HTTP status or libcurl code behind
// it (0 when none); detail: the stream, the seconds of an outage (for StreamDown: "STREAM" or
// "STREAM SECONDS", the seconds it had been silent at the end), or the stream error text.
std::string FaultWords(FaultKind kind, int code, const CameraAddress& camera, const std::string& detail);

// The fault and the words for a failed connection whose libcurl code the camera's own answer to
// plugin-host explained (ProbeCamera); None when the finding explains nothing.
FaultKind FindingFault(const ProbeFinding& finding);
std::string FindingWords(const ProbeFinding& finding, int code, const CameraAddress& camera);

// The RTSP status a stream error line the plug-in logged names (its cause), or 0.
int StreamErrorStatus(const std::string& text);
// Advice for a stream error the plug-in logged (an RTSP status in the text), or "".
std::string StreamErrorAdvice(const std::string& text);
