// Frame reception: the frame functions of the three media, the presentation-time corrections
// and the keep-alives sent from the reading path.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/rtsp/MediaSession.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "rtsp/HolticRtspCommandHandler.h"

namespace {

constexpr int64_t kMaxDriftMs = 60999;

bool IsMedium(const MediaSubsession& subsession, const char* name)
{
    return std::strcmp(subsession.mediumName(), name) == 0;
}

}  // namespace

pt::datetime HolticRtspCommandHandler::AdjustPresentationTime(timeval& presentationTime)
{
    const pt::datetime camera = pt::utodatetime(presentationTime.tv_sec) + presentationTime.tv_usec / 1000;
    const pt::datetime now = clock_();
    pt::datetime result;
    if (serverTimeMode_) {
        result = now;
    } else if (noDriftMode_) {
        result = camera;
    } else {
        const pt::datetime adjusted = camera + driftOffsetMs_;
        if (std::llabs(now - adjusted) > kMaxDriftMs || presentationTime.tv_sec == 0) {
            driftOffsetMs_ = now - camera;
            result = now;
        } else {
            result = adjusted;
        }
    }
    const int64_t unixMs = result - pt::kUnixEpoch;
    presentationTime.tv_sec = static_cast<time_t>(unixMs / 1000);
    presentationTime.tv_usec = static_cast<suseconds_t>((unixMs % 1000) * 1000);
    return result;
}

// Before RTCP has synchronised the source the times are local guesses; once it has, a time
// earlier than the session's first one is rebuilt from the normal play time.
void HolticRtspCommandHandler::CorrectStartupTime(MediaSubsession& subsession, FirstTime& first,
                                                  timeval& presentationTime)
{
    if (first.time.tv_sec == 0 && first.time.tv_usec == 0) {
        first.time = presentationTime;
        first.seconds = double(presentationTime.tv_sec) + double(presentationTime.tv_usec) / 1000000.0;
    }
    transport::TransportRtpSource* source = subsession.rtpSource();
    if (!source || !source->hasBeenSynchronizedUsingRTCP()) return;
    const double npt = subsession.getNormalPlayTime(presentationTime);
    if (npt == 0.0 || presentationTime.tv_sec >= first.time.tv_sec) return;
    const double corrected = first.seconds + npt;
    presentationTime.tv_sec = static_cast<time_t>(corrected);
    presentationTime.tv_usec = static_cast<suseconds_t>((corrected - double(presentationTime.tv_sec)) * 1000000.0);
}

// A piece that did not fit is dropped, never handed on as if whole: the buffer grows for the next.
void HolticRtspCommandHandler::RecordTruncation(MediaBuffer& buffer, const char* context, unsigned frameSize,
                                                unsigned truncated)
{
    const uint64_t full = uint64_t(frameSize) + truncated;
    buffer.Resize(full > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(full));
    const std::string text = std::to_string(full) + " byte frame exceeded max of " + std::to_string(frameSize) +
                             " By " + std::to_string(truncated) + " Bytes, Buffer Increased.";
    RecordError(kStreamWarningFrameTruncated, context, text.c_str());
}

void HolticRtspCommandHandler::KeepAliveFromFrame(bool honourGetParameterOverride)
{
    if (!client_) return;
    const int64_t timeout = client_->sessionTimeoutParameter();
    if (timeout == 0 || (honourGetParameterOverride && getParameterOverride_)) return;
    const int64_t now = NowSeconds();
    if (lastKeepAlive_ + timeout / 2 < now) {
        SendKeepAlive(client_);
        lastKeepAlive_ = now;
    }
}

bool HolticRtspCommandHandler::KeyFrameGateOpen() const
{
    auto* video = dynamic_cast<VideoMediaSessionPacketHandler*>(videoHandler_.get());
    return !video || video->KeyFrameSeen();
}

void HolticRtspCommandHandler::ClientDataProc(void* clientData, unsigned frameSize, unsigned truncatedBytes,
                                              timeval presentationTime, unsigned, timeval absoluteTime,
                                              ext::FrameFlags flags)
{
    auto* self = static_cast<HolticRtspCommandHandler*>(clientData);
    if (!self) return;
    auto* video = dynamic_cast<VideoMediaSessionPacketHandler*>(self->videoHandler_.get());
    MediaSubsession* subsession = self->videoSubsession_;
    if (!video || !subsession) return;  // reading of video ends

    if (IsMedium(*subsession, "video")) {
        const timeval arrived = presentationTime;
        self->CorrectStartupTime(*subsession, self->firstVideo_, presentationTime);
        const uint32_t mediaType = video->GetMediaType();
        const pt::datetime ms = self->AdjustPresentationTime(presentationTime);
        bool delivered = false;
        if (frameSize == 0) {
            self->RecordError(kStreamWarningEmptyFrame, "ClientDataProc", "No bytes in frame");
        } else if (truncatedBytes == 0) {
            // A lent piece is read where the source keeps it; otherwise it lies in the video buffer.
            const unsigned char* lent = subsession->readSource() ? subsession->readSource()->lentFrame() : nullptr;
            const uint64_t unixMs = uint64_t(ms - pt::kUnixEpoch);
            const uint32_t n =
                lent ? video->ProcessPiece(lent, frameSize, unixMs) : video->ProcessFrame(frameSize, unixMs);
            if (n != 0 && mediaType != 0 && video->KeyFrameSeen()) {
                const uint64_t t = video->GetTimestamp();
                presentationTime.tv_sec = static_cast<time_t>(t / 1000);
                presentationTime.tv_usec = static_cast<suseconds_t>((t % 1000) * 1000);
                if (self->state_ == kRtspPlaySent)
                    self->OnVideoFrame(n, video->GetFrameType(), mediaType, 0, presentationTime);
                if (absoluteTime.tv_sec >= 1) self->OnFrameTimes(arrived, absoluteTime, flags);
                delivered = true;
            }
        }
        if (!delivered && truncatedBytes == 0 && video->HasUserData()) {
            QMRTSP::IMediaBuffer* userData = video->UserDataBuffer();
            if (userData && userData->Data())
                self->OnUserData(userData->Data(), std::min<uint32_t>(frameSize, userData->Capacity()),
                                 presentationTime);
        }
        if (truncatedBytes)
            self->RecordTruncation(self->videoBuffer_, "ClientDataProc", frameSize, truncatedBytes);
    }

    // The owner may have ended the session from its frame callback.
    if (self->videoSubsession_ != subsession || !subsession->readSource()) return;
    subsession->readSource()->getNextFrame(self->videoBuffer_.Data(), self->videoBuffer_.Capacity(), ClientDataProc,
                                           self, [](void*) {}, self);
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

    if (IsMedium(*subsession, "audio") && gateOpen) {
        self->CorrectStartupTime(*subsession, self->firstAudio_, presentationTime);
        self->AdjustPresentationTime(presentationTime);
        const uint32_t mediaType = audio->GetMediaType();
        const uint32_t n = truncatedBytes == 0 ? audio->ProcessFrame(frameSize, 0) : 0;
        if (n != 0 && mediaType != 0 && self->state_ == kRtspPlaySent)
            self->OnAudioFrame(n, mediaType, presentationTime);
        if (truncatedBytes)
            self->RecordTruncation(self->audioBuffer_, "ClientAudioDataProc", frameSize, truncatedBytes);
    }

    if (self->audioSubsession_ != subsession || !subsession->readSource()) return;
    subsession->readSource()->getNextFrame(self->audioBuffer_.Data(), self->audioBuffer_.Capacity(),
                                           ClientAudioDataProc, self, [](void*) {}, self);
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
    self->AdjustPresentationTime(presentationTime);
    if (!self->metadataHandler_) return;

    if ((IsMedium(*subsession, "metadata") || IsMedium(*subsession, "application")) && gateOpen &&
        truncatedBytes == 0 && self->metadataBuffer_.Data())
        self->OnMetadata(self->metadataBuffer_.Data(), std::min<uint32_t>(frameSize, self->metadataBuffer_.Capacity()),
                         presentationTime);
    if (truncatedBytes)
        self->RecordTruncation(self->metadataBuffer_, "ClientMetaDataProc", frameSize, truncatedBytes);

    if (self->metadataSubsession_ != subsession || !subsession->readSource()) return;
    subsession->readSource()->getNextFrame(self->metadataBuffer_.Data(), self->metadataBuffer_.Capacity(),
                                           ClientMetaDataProc, self, [](void*) {}, self);
}
