// A described media session (from SDP) and its subsessions, with what SETUP and PLAY add to
// them. TransportMediaSession and TransportMediaSubsession bind them to a transport.
#pragma once

#include <sys/time.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtsp/FramedSource.h"
#include "platform/rtsp/Medium.h"
#include "platform/rtsp/Sdp.h"

namespace transport {
class TransportRtpSource;
class TransportRTCPInstance;
}  // namespace transport

class MediaSession;

class MediaSubsession {
public:
    virtual ~MediaSubsession() = default;
    MediaSubsession(const MediaSubsession&) = delete;
    MediaSubsession& operator=(const MediaSubsession&) = delete;

    MediaSession& parentSession() const { return parent_; }
    // "video", "audio", "application", ...; a send-only audio medium is "audio_sendonly".
    const char* mediumName() const { return mediumName_.c_str(); }
    // Upper case, static payload types mapped ("PCMU", "JPEG", ...).
    const char* codecName() const { return sdp_.codecName.c_str(); }
    const char* controlPath() const { return sdp_.control.c_str(); }
    unsigned rtpPayloadFormat() const { return sdp_.payloadType; }
    unsigned rtpTimestampFrequency() const { return sdp_.clockRate; }
    unsigned numChannels() const { return sdp_.channels; }
    // An fmtp parameter by name, any case; "" when absent.
    const char* attrVal_str(const char* name) const;
    const char* fmtp_config() const { return sdp_.fmtpConfig.c_str(); }
    // The medium's own SDP lines, each ended by "\r\n".
    const char* savedSDPLines() const { return sdp_.lines.c_str(); }

    // Creates the RTP source, its RTCP instance and, over UDP, the sockets. The argument is
    // kept for the call form; false when the codec has no depacketizer or sockets fail.
    virtual bool initiate(int useSpecialRTPoffset = -1) = 0;
    virtual FramedSource* readSource() const = 0;
    virtual transport::TransportRtpSource* rtpSource() const = 0;
    virtual transport::TransportRTCPInstance* rtcpInstance() const = 0;

    // Seconds of normal play time of a presentation time, from the PLAY reply's RTP-Info and
    // Range; 0.0 when those are unknown.
    double getNormalPlayTime(const timeval& presentationTime) const;

    // What SETUP and PLAY set.
    int interleavedRtpChannel = -1;
    int interleavedRtcpChannel = -1;
    int serverRtpPort = -1;
    int serverRtcpPort = -1;
    std::optional<uint32_t> serverSsrc;
    std::optional<uint16_t> rtpInfoSeq;
    std::optional<uint32_t> rtpInfoTimestamp;
    double playStartTime = 0.0;
    bool setUp = false;

protected:
    MediaSubsession(MediaSession& parent, const transport::SdpMedia& sdp);
    const transport::SdpMedia& sdp() const { return sdp_; }

private:
    MediaSession& parent_;
    transport::SdpMedia sdp_;
    std::string mediumName_;
};

class MediaSession : public Medium {
public:
    const char* sessionName() const { return sessionName_.c_str(); }
    const char* controlPath() const { return control_.c_str(); }
    double playStartTime() const { return playStart_; }
    void setPlayStartTime(double seconds) { playStart_ = seconds; }
    size_t subsessionCount() const { return subsessions_.size(); }
    MediaSubsession* subsession(size_t i) const { return i < subsessions_.size() ? subsessions_[i].get() : nullptr; }

protected:
    MediaSession(UsageEnvironment& env, const transport::SdpDescription& sdp);
    std::vector<std::unique_ptr<MediaSubsession>> subsessions_;

private:
    std::string sessionName_;
    std::string control_;
    double playStart_ = 0.0;
};

class MediaSubsessionIterator {
public:
    explicit MediaSubsessionIterator(const MediaSession& session) : session_(session) {}
    MediaSubsession* next() { return session_.subsession(next_++); }
    void reset() { next_ = 0; }

private:
    const MediaSession& session_;
    size_t next_ = 0;
};
