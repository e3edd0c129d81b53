/*
 * Holds the SDP side of a session and its subsessions, and works out play time from what the PLAY
 * reply stored in the subsession.
 */
#include "platform/rtsp/MediaSession.h"

#include "platform/rtsp/RtspText.h"
#include "platform/rtsp/TransportRtpSource.h"

MediaSubsession::MediaSubsession(MediaSession& parent, const transport::SdpMedia& sdp)
    : parent_(parent), sdp_(sdp), mediumName_(sdp.medium)
{
    if (sdp.medium == "audio" && sdp.direction == "sendonly") mediumName_ = "audio_sendonly";
}

// Lowers the name before the lookup, so keys in the map must be lower case. The returned pointer
// belongs to the subsession and must not outlive it.
const char* MediaSubsession::attrVal_str(const char* name) const
{
    if (!name) return "";
    auto it = sdp_.fmtp.find(transport::ToLower(name));
    return it == sdp_.fmtp.end() ? "" : it->second.c_str();
}

double MediaSubsession::getNormalPlayTime(const timeval& presentationTime) const
{
    transport::TransportRtpSource* source = rtpSource();
    if (!source || !rtpInfoTimestamp) return 0.0;
    timeval start{};
    if (!source->PresentationTimeOf(*rtpInfoTimestamp, start)) return 0.0;
    // The microsecond part may be negative: from 100.9 to 102.1 is 2 - 0.8 = 1.2 seconds, so a
    // playStartTime of 10 gives 11.2.
    const double delta = double(presentationTime.tv_sec - start.tv_sec) +
                         double(presentationTime.tv_usec - start.tv_usec) / 1e6;
    const double npt = playStartTime + delta;
    return npt < 0 ? 0.0 : npt;
}

MediaSession::MediaSession(UsageEnvironment& env, const transport::SdpDescription& sdp)
    : Medium(env), sessionName_(sdp.sessionName), control_(sdp.control), playStart_(sdp.rangeStart.value_or(0.0))
{
}
