// The words a user can act on for a refused RTSP request, and the series rule: a stream that
// keeps failing for the same cause says so once, until it plays again or the cause changes.
#pragma once

#include <string>

// request: "OPTIONS", "DESCRIBE", "SETUP" or "PLAY"; transportAsked: for SETUP, how the media
// was asked for ("RTP over TCP", "RTP over UDP", ...), else empty; reason: the reply's phrase.
std::string DescribeRequestFailure(const std::string& request, int code, const std::string& reason,
                                   const std::string& transportAsked);

class FailureSeries {
public:
    // True when the cause differs from the last one noted since the stream last played.
    bool Note(const std::string& cause);
    // The stream plays: the next failure starts a new series.
    void End() { last_.clear(); }

private:
    std::string last_;
};
