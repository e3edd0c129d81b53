// The session driver's states, keep-alive modes, last-error record and optional listener.
#pragma once

#include <cstdint>
#include <string>

enum RtspSessionState : int32_t {
    kRtspClosed = 0,
    kRtspTransportRestarting = 1,  // the transport reported status 0
    kRtspTransportConnected = 3,   // the transport reported status 2: held requests may go
    kRtspOptionsSent = 4,
    kRtspDescribeSent = 5,
    kRtspSetupSent = 6,
    kRtspPlaySent = 7,  // playing
    kRtspTornDown = 9,
};

const char* RtspSessionStateName(RtspSessionState state);

enum KeepAliveMode : int32_t {
    kKeepAliveUnrecognised = 0,  // sends as Auto, counts as None for receiver reports
    kKeepAliveAuto = 1,
    kKeepAliveGetParameter = 2,
    kKeepAliveSetParameter = 3,
    kKeepAliveOptions = 4,
    kKeepAliveNone = 5,
};

// "GET_PARAMETER", "SET_PARAMETER", "OPTIONS", "None" or "Auto" in any case; 0 for any other text.
KeepAliveMode ParseKeepAliveMode(const std::string& text);

enum StreamWarningCode : int32_t {
    kStreamWarningReserved = 2001,
    kStreamWarningVideoBufferSize = 2002,  // the video buffer size chosen at set-up
    kStreamWarningFrameTruncated = 2003,   // a piece larger than its buffer; the buffer grew
    kStreamWarningEmptyFrame = 2004,
};

inline bool IsStreamWarningCode(int32_t code)
{
    return code >= kStreamWarningReserved && code <= kStreamWarningEmptyFrame;
}

inline bool IsStreamFailureCode(int32_t code)
{
    return code != 0 && !IsStreamWarningCode(code);
}

// Code 0: no error; warnings 2001 to 2004; anything else (an RTSP status, a transport error, -1)
// is a failure that makes the owner stop and reopen the stream.
struct RtspLastError {
    int32_t code = 0;
    std::string text;

    void Clear()
    {
        code = 0;
        text.clear();
    }
};

// Optional observer of a session: when present it receives the transport's errors and the SETUP
// 503 notice instead of the last-error record.
class RtspSessionListener {
public:
    virtual ~RtspSessionListener() = default;
    virtual void OnError(int code, const std::string& text) = 0;
    virtual void OnTransportChosen(int deviceNumber, int schemeType) = 0;
};
