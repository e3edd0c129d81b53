// Frame reception: the frame functions of the three media, the presentation-time corrections
// and the keep-alives sent from the reading path.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/rtsp/MediaSession.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "plugin/HostMessages.h"
#include "rtsp/HolticRtspCommandHandler.h"

namespace {

// Largest gap in milliseconds between the server clock and a corrected camera time that keeps the
// current offset. A gap of exactly 60999 still keeps it; 61000 in either direction has it measured
// again.
constexpr int64_t kMaxDriftMs = 60999;

bool IsMedium(const MediaSubsession& subsession, const char* name)
{
    return std::strcmp(subsession.mediumName(), name) == 0;
}

// Splits milliseconds since 0001-01-01 into Unix seconds and microseconds: 1500 ms past the epoch
// gives 1 s and 500000 us. The time must not lie before 1970, or the remainder and with it tv_usec
// turns negative.
void SetUnixTime(timeval& out, pt::datetime time)
{
    const int64_t unixMs = time - pt::kUnixEpoch;
    out.tv_sec = static_cast<time_t>(unixMs / 1000);
    out.tv_usec = static_cast<suseconds_t>((unixMs % 1000) * 1000);
}

// Raises latest to unixMs when that is later and returns the result, so a series of calls never
// goes down but may repeat a value. With latest at 5000, 4990 gives 5000 and 5040 gives 5040.
uint64_t NotBefore(uint64_t& latest, uint64_t unixMs)
{
    latest = std::max(latest, unixMs);
    return latest;
}

}  // namespace

pt::datetime HolticRtspCommandHandler::AdjustPresentationTime(timeval& presentationTime)
{
    // The camera time is cut to whole milliseconds here, so every mode except server time delivers
    // at that resolution.
    const pt::datetime camera = pt::utodatetime(presentationTime.tv_sec) + presentationTime.tv_usec / 1000;
    const pt::datetime now = clock_();
    pt::datetime result;
    // Server time mode wins when both modes are set. Neither of the two modes touches
    // driftOffsetMs_.
    if (serverTimeMode_) {
        result = now;
    } else if (noDriftMode_) {
        result = camera;
    } else {
        // The offset is measured once and then kept, so frames keep the camera's own spacing
        // instead of the jitter of their arrival. A camera 300000 ms behind gets that offset on
        // its first frame, and a frame stamped 40 ms later comes out exactly 40 ms later. Video,
        // audio and metadata share the offset, so a new measurement by one of them moves all
        // three.
        const pt::datetime adjusted = camera + driftOffsetMs_;
        // A time with zero seconds carries no usable camera clock, so it takes the server time
        // whatever the gap is.
        if (std::llabs(now - adjusted) > kMaxDriftMs || presentationTime.tv_sec == 0) {
            driftOffsetMs_ = now - camera;
            result = now;
        } else {
            result = adjusted;
        }
    }
    SetUnixTime(presentationTime, result);
    return result;
}

pt::datetime HolticRtspCommandHandler::AdjustStreamTime(StreamTimeline& timeline, timeval& presentationTime,
                                                        const char* medium)
{
    const pt::datetime adjusted = AdjustPresentationTime(presentationTime);
    // Both modes bypass the timeline: the result is the plain server or camera time, and steps
    // back are not held off here.
    if (serverTimeMode_ || noDriftMode_) return adjusted;
    const StreamTimeline::Placed placed = timeline.Place(adjusted, clock_());
    if (placed.stepBackMs)
        ipPlugin::Log(LogWarn, "%s - %s clock stepped back by %lld ms: frame times go on from the latest",
                      LogAddress().c_str(), medium, static_cast<long long>(placed.stepBackMs));
    // AdjustPresentationTime has already written the adjusted time into presentationTime, so it
    // needs rewriting only when the timeline moved it.
    if (placed.time == adjusted) return adjusted;
    SetUnixTime(presentationTime, placed.time);
    return placed.time;
}

// Before RTCP has synchronised the source the times are local guesses; once it has, a time
// earlier than the session's first one is rebuilt from the normal play time.
void HolticRtspCommandHandler::CorrectStartupTime(MediaSubsession& subsession, FirstTime& first,
                                                  timeval& presentationTime)
{
    // An all-zero time marks the first time as not yet taken. It is recorded before the RTCP check
    // below, because the later correction needs the local guess as its base.
    if (first.time.tv_sec == 0 && first.time.tv_usec == 0) {
        first.time = presentationTime;
        first.seconds = double(presentationTime.tv_sec) + double(presentationTime.tv_usec) / 1000000.0;
    }
    transport::TransportRtpSource* source = subsession.rtpSource();
    if (!source || !source->hasBeenSynchronizedUsingRTCP()) return;
    const double npt = subsession.getNormalPlayTime(presentationTime);
    // The comparison uses whole seconds, so a time that is earlier within the same second stays as
    // it is. A play time of zero gives nothing to rebuild from.
    if (npt == 0.0 || presentationTime.tv_sec >= first.time.tv_sec) return;
    // With a first time of 1000.5 s and a play time of 3.25 s the frame gets 1003.75 s, stored as
    // 1003 s and 750000 us.
    const double corrected = first.seconds + npt;
    presentationTime.tv_sec = static_cast<time_t>(corrected);
    presentationTime.tv_usec = static_cast<suseconds_t>((corrected - double(presentationTime.tv_sec)) * 1000000.0);
}

// A piece that did not fit is dropped, never handed on as if whole: the buffer grows for the next.
void HolticRtspCommandHandler::RecordTruncation(MediaBuffer& buffer, const char* context, unsigned frameSize,
                                                unsigned truncated)
{
    // Added in 64 bits so that the sum cannot wrap, then capped at what the buffer's 32-bit size
    // can hold. 100000 bytes received and 20000 cut off ask for 120000.
    const uint64_t full = uint64_t(frameSize) + truncated;
    buffer.Resize(full > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(full));
    const std::string text = std::to_string(full) + " byte frame exceeded max of " + std::to_string(frameSize) +
                             " By " + std::to_string(truncated) + " Bytes, Buffer Increased.";
    RecordError(kStreamWarningFrameTruncated, context, text.c_str());
}

// Sends a keep-alive once more than half the session timeout has passed since the last one: with a
// timeout of 60 and the last at 100, the first frame at 131 or later sends it. Frames drive this,
// so a silent stream sends none from here. Video passes true and audio false, so
// getParameterOverride_ holds back the video path only.
void HolticRtspCommandHandler::KeepAliveFromFrame(bool honourGetParameterOverride)
{
    if (!client_) return;
    const int64_t timeout = client_->sessionTimeoutParameter();
    if (honourGetParameterOverride && getParameterOverride_) return;
    const int64_t now = NowSeconds();
    if (lastKeepAlive_ + timeout / 2 < now) {
        SendKeepAlive(client_);
        lastKeepAlive_ = now;
    }
}

// Audio and metadata wait behind this gate until the video handler has seen its first key frame.
// Without a video handler it is open, so a session without video is not held up.
bool HolticRtspCommandHandler::KeyFrameGateOpen() const
{
    VideoMediaSessionPacketHandler* video = videoHandler_ ? videoHandler_->AsVideo() : nullptr;
    return !video || video->FirstKeyFrameSeen();
}

// Lost video data damages the picture it belonged to and every picture predicted from it: the
// stream waits for its next key frame. One line for each burst of loss, however long.
void HolticRtspCommandHandler::OnVideoLoss(VideoMediaSessionPacketHandler& video)
{
    // Runs for every loss, also inside a burst already counted, because each loss can hit a
    // picture begun since the last one. The gate below limits only the count and the log line;
    // ClientDataProc lifts it with the next delivered picture.
    video.DropDamagedPicture();
    if (videoLossGated_) return;
    videoLossGated_ = true;
    ++videoLossBursts_;
    ipPlugin::Log(LogWarn, "%s - video data lost, burst %llu: pictures dropped until the next key frame",
                  LogAddress().c_str(), static_cast<unsigned long long>(videoLossBursts_));
}

bool HolticRtspCommandHandler::ReadNextPiece(MediaSubsession* subsession, MediaSubsession* current,
                                             MediaBuffer& buffer, FramedSource::afterGettingFunc* proc)
{
    // The pointers are compared before subsession is used, since the owner's callback may have
    // ended the session and subsession may no longer exist.
    if (current != subsession || !subsession->readSource()) return false;
    // Data and capacity are taken at this moment, so a buffer that RecordTruncation has just
    // enlarged is used at its new size. Callers must be finished with the buffer's contents, as
    // the next piece may overwrite them.
    subsession->readSource()->getNextFrame(buffer.Data(), buffer.Capacity(), proc, this, [](void*) {}, this);
    return true;
}

void HolticRtspCommandHandler::ClientDataProc(void* clientData, unsigned frameSize, unsigned truncatedBytes,
                                              timeval presentationTime, unsigned, timeval absoluteTime,
                                              ext::FrameFlags flags)
{
    auto* self = static_cast<HolticRtspCommandHandler*>(clientData);
    if (!self) return;
    VideoMediaSessionPacketHandler* video = self->videoHandler_ ? self->videoHandler_->AsVideo() : nullptr;
    MediaSubsession* subsession = self->videoSubsession_;
    if (!video || !subsession) return;  // reading of video ends

    if (IsMedium(*subsession, "video")) {
        // The loss is handled before this piece is processed, so the piece is not joined to the
        // damaged picture. The flag is then removed and OnFrameTimes does not see it.
        if (flags & ext::kFrameAfterLoss) self->OnVideoLoss(*video);
        flags = ext::FrameFlags(flags & ~ext::kFrameAfterLoss);
        // Keeps the source's own time before the corrections; OnFrameTimes receives it next to the
        // absolute time.
        const timeval arrived = presentationTime;
        self->CorrectStartupTime(*subsession, self->firstVideo_, presentationTime);
        const uint32_t mediaType = video->GetMediaType();
        const pt::datetime ms = self->AdjustStreamTime(self->videoTimes_, presentationTime, "video");
        bool delivered = false;
        if (frameSize == 0) {
            self->RecordError(kStreamWarningEmptyFrame, "ClientDataProc", "No bytes in frame");
        } else if (truncatedBytes == 0) {
            // A lent piece is read where the source keeps it; otherwise it lies in the video buffer.
            const unsigned char* lent = subsession->readSource() ? subsession->readSource()->lentFrame() : nullptr;
            const uint64_t unixMs = uint64_t(ms - pt::kUnixEpoch);
            const uint32_t n =
                lent ? video->ProcessPiece(lent, frameSize, unixMs) : video->ProcessFrame(frameSize, unixMs);
            // A zero length means that this piece completed no picture. Completed pictures are
            // also held back until the handler has seen a key frame.
            if (n != 0 && mediaType != 0 && video->KeyFrameSeen()) {
                // The picture's time comes from the handler, not from the piece that happened to
                // complete it.
                uint64_t t = video->GetTimestamp();
                // An estimate that the camera's first sender report corrects by a little never
                // sends the stream back; only B pictures come before pictures delivered earlier.
                if (video->GetFrameType() != kFrameTypeB) t = NotBefore(self->latestVideoMs_, t);
                presentationTime.tv_sec = static_cast<time_t>(t / 1000);
                presentationTime.tv_usec = static_cast<suseconds_t>((t % 1000) * 1000);
                if (self->state_ == kRtspPlaySent)
                    self->OnVideoFrame(n, video->GetFrameType(), mediaType, 0, presentationTime);
                if (absoluteTime.tv_sec >= 1) self->OnFrameTimes(arrived, absoluteTime, flags);
                delivered = true;
                self->videoLossGated_ = false;
            }
        }
        // Media did arrive but gave no picture while the loss gate is closed;
        // TakeMediaWhileDropping reports this, so the owner can tell it from a dead stream.
        if (!delivered && frameSize != 0 && self->videoLossGated_) self->mediaWhileDropping_ = true;
        if (!delivered && truncatedBytes == 0 && video->HasUserData()) {
            QMRTSP::IMediaBuffer* userData = video->UserDataBuffer();
            if (userData && userData->Data())
                self->OnUserData(userData->Data(), std::min<uint32_t>(frameSize, userData->Capacity()),
                                 presentationTime);
        }
        if (truncatedBytes) {
            // A piece cut short damages its picture as a loss does.
            video->DropDamagedPicture();
            self->RecordTruncation(self->videoBuffer_, "ClientDataProc", frameSize, truncatedBytes);
        }
    }

    // The member is read again here because OnVideoFrame may have changed it. When nothing was
    // asked the function leaves at once, without touching the client for a keep-alive.
    if (!self->ReadNextPiece(subsession, self->videoSubsession_, self->videoBuffer_, ClientDataProc)) return;
    self->KeepAliveFromFrame(true);
}

void HolticRtspCommandHandler::ClientAudioDataProc(void* clientData, unsigned frameSize, unsigned truncatedBytes,
                                                   timeval presentationTime, unsigned, timeval, ext::FrameFlags)
{
    auto* self = static_cast<HolticRtspCommandHandler*>(clientData);
    if (!self) return;
    const bool gateOpen = self->KeyFrameGateOpen();
    MediaSubsession* subsession = self->audioSubsession_;
    MediaSessionPacketHandler* audio = self->audioHandler_.get();
    if (!subsession || !audio) return;

    // While the gate is closed audio is discarded without touching its times, but reading goes on
    // below.
    if (IsMedium(*subsession, "audio") && gateOpen) {
        self->CorrectStartupTime(*subsession, self->firstAudio_, presentationTime);
        const pt::datetime placed = self->AdjustStreamTime(self->audioTimes_, presentationTime, "audio");
        const uint64_t unixMs = uint64_t(placed - pt::kUnixEpoch);
        // The time is rewritten only when it would fall before the latest delivered one: 4990
        // after 5000 goes out as 5000.
        if (NotBefore(self->latestAudioMs_, unixMs) != unixMs)
            SetUnixTime(presentationTime, pt::datetime(self->latestAudioMs_) + pt::kUnixEpoch);
        const uint32_t mediaType = audio->GetMediaType();
        const uint32_t n = truncatedBytes == 0 ? audio->ProcessFrame(frameSize, 0) : 0;
        if (n != 0 && mediaType != 0 && self->state_ == kRtspPlaySent)
            self->OnAudioFrame(n, mediaType, presentationTime);
        if (truncatedBytes)
            self->RecordTruncation(self->audioBuffer_, "ClientAudioDataProc", frameSize, truncatedBytes);
    }

    if (!self->ReadNextPiece(subsession, self->audioSubsession_, self->audioBuffer_, ClientAudioDataProc))
        return;
    self->KeepAliveFromFrame(false);
}

void HolticRtspCommandHandler::ClientMetaDataProc(void* clientData, unsigned frameSize, unsigned truncatedBytes,
                                                  timeval presentationTime, unsigned, timeval, ext::FrameFlags)
{
    auto* self = static_cast<HolticRtspCommandHandler*>(clientData);
    if (!self) return;
    const bool gateOpen = self->KeyFrameGateOpen();
    MediaSubsession* subsession = self->metadataSubsession_;
    if (!subsession) return;
    self->CorrectStartupTime(*subsession, self->firstMetadata_, presentationTime);
    self->AdjustStreamTime(self->metadataTimes_, presentationTime, "metadata");
    // Returning here asks for no further piece, so metadata reading ends once its handler is gone.
    if (!self->metadataHandler_) return;

    // Both medium names lead to the same callback. The length is limited to the buffer's capacity,
    // so the owner is not pointed past its end.
    if ((IsMedium(*subsession, "metadata") || IsMedium(*subsession, "application")) && gateOpen &&
        truncatedBytes == 0 && self->metadataBuffer_.Data())
        self->OnMetadata(self->metadataBuffer_.Data(), std::min<uint32_t>(frameSize, self->metadataBuffer_.Capacity()),
                         presentationTime);
    if (truncatedBytes)
        self->RecordTruncation(self->metadataBuffer_, "ClientMetaDataProc", frameSize, truncatedBytes);

    self->ReadNextPiece(subsession, self->metadataSubsession_, self->metadataBuffer_, ClientMetaDataProc);
}
