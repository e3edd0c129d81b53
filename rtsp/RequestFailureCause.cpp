/*
 * Builds one line of text from a failed request: what was asked, the code, the reply's phrase and
 * the transport, then advice for the codes a user can do something about. FailureSeries separately
 * remembers the last cause so that repeats can be told apart.
 */
#include "rtsp/RequestFailureCause.h"

std::string DescribeRequestFailure(const std::string& request, int code, const std::string& reason,
                                   const std::string& transportAsked)
{
    std::string text = "RTSP " + request + " refused: " + std::to_string(code);
    // Negative codes are worded as errors, not as refusals by the camera.
    if (code < 0) text = "RTSP " + request + " failed: error " + std::to_string(code);
    if (!reason.empty()) text += " " + reason;
    if (!transportAsked.empty()) text += " (asked for " + transportAsked + ")";
    switch (code) {
    case 401:
        text += ". The camera refused the user name and password: check the credentials given for it";
        break;
    case 404:
        text += ". The camera has no such stream: check the channel and stream chosen for it";
        break;
    case 454:
        text += ". The camera no longer knows the session: it is set up again";
        break;
    case 461:
        text += transportAsked.find("UDP") == std::string::npos
                    ? ". The camera does not offer this transport: the camera address option transport=udp selects "
                      "RTP over UDP"
                    : ". The camera does not offer this transport: without the camera address option transport=udp "
                      "RTP goes over TCP";
        break;
    default:
        break;
    }
    return text;
}

bool FailureSeries::Note(const std::string& cause)
{
    // Causes A, A, B give true, false, true. An empty cause at the start of a series equals the
    // cleared last_ and gives false.
    if (cause == last_) return false;
    last_ = cause;
    return true;
}
