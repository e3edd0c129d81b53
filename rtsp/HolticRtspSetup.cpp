// Subsession choice, SETUP one subsession at a time, the start of reading with PLAY, and the
// frame-handler factory.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/rtsp/RtspText.h"
#include "platform/rtsp/TransportMediaSession.h"
#include "platform/rtsp/TransportRTCPInstance.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "platform/rtsp/TransportRtpSource.h"
#include "plugin/HostMessages.h"
#include "rtsp/AACAudioPacketHandler.h"
#include "rtsp/G726AudioPacketHandlers.h"
#include "rtsp/H264PacketHandler.h"
#include "rtsp/H265PacketHandler.h"
#include "rtsp/HolticRtspCommandHandler.h"
#include "rtsp/Iso8601.h"
#include "rtsp/JpegPacketHandler.h"
#include "rtsp/Mpeg4PacketHandler.h"
#include "rtsp/PcmAudioPacketHandlers.h"
#include "rtsp/RtspClientRoutingTable.h"
#include "rtsp/Vocabulary.h"

namespace {

// Walks the subsessions of an RTSP session, sends one SETUP at a time and finishes with PLAY.
// HandleRtspSetupState takes subsessions from a shared iterator, lets ChooseVideo, ChooseAudio or
// ChooseMetadata prepare one, sends its SETUP and returns. OnSetupResponse calls it again on
// success, so the iterator's position carries the progress between replies. Once the iterator runs
// out, SendPlay starts the frame reads and sends PLAY. The first subsession chosen for a medium
// marks that medium as set up, so later ones of the same kind are passed over.
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
// Bytes asked of the buffer before SETUP: 1024 for audio, 8192 for metadata. SendPlay later reads
// into the buffer's whole capacity, not just this much.
constexpr uint32_t kAudioSetupSize = 0x400;
constexpr uint32_t kMetadataSetupSize = 0x2000;
// The video's UDP receive buffer holds this many of the largest key frames the picture size gives
// (the video buffer's first size for it), and at least a few MB; a larger size in the transport
// options stands, up to the most the transport takes.
constexpr uint64_t kKeyFramesReceived = 3;
// 4u << 20 is 4,194,304 bytes. It decides the size whenever three key frames come to less than
// that.
constexpr uint64_t kReceiveBufferFloor = 4u << 20;
constexpr const char* kReceiveBufferOption = "RBuffSize";

bool Equals(const char* a, const char* b)
{
    // Null on either side counts as unequal, because strcmp must not be given a null pointer.
    return a && b && std::strcmp(a, b) == 0;
}

template <size_t N>
bool InList(const char* const (&list)[N], const char* name)
{
    for (const char* entry : list)
        if (Equals(entry, name)) return true;
    return false;
}

bool IsVideoMedium(const MediaSubsession& s) { return Equals(s.mediumName(), "video"); }
bool IsAudioMedium(const MediaSubsession& s) { return Equals(s.mediumName(), "audio"); }
bool IsBackchannelMedium(const MediaSubsession& s) { return Equals(s.mediumName(), "audio_sendonly"); }
bool IsMetadataMedium(const MediaSubsession& s)
{
    // Cameras announce ONVIF metadata in SDP under the medium "application", so both names count.
    return Equals(s.mediumName(), "metadata") || Equals(s.mediumName(), "application");
}

// A codec must be in the shared name table and in the local list, so a name added to only one of
// them is still not counted as found.
bool IsVideoCodec(const char* codec)
{
    static const char* const kAccepted[] = {"H265", "H264", "MP4V-ES", "JPEG"};
    return InList(VideoCodecNames, codec) && InList(kAccepted, codec);
}

bool IsAudioCodec(const char* codec)
{
    static const char* const kAccepted[] = {"L16",  "G726-40", "G726-32", "G726-16",
                                            "G726-24", "PCMU", "PCMA",    "MPEG4-GENERIC"};
    return InList(AudioCodecNames, codec) && InList(kAccepted, codec);
}

bool IsMetadataCodec(const char* codec)
{
    return Equals(codec, "METADATA") || Equals(codec, "VND.ONVIF.METADATA");
}

std::string Tail(const MediaSubsession& s)
{
    return std::string(s.codecName()) + " control path: " + s.controlPath() + "\n";
}

}  // namespace

// Only records what the session offers; the choice is made elsewhere. It has to run before
// ChooseVideo, which compares the length of foundVideo_ with the requested stream index.
void HolticRtspCommandHandler::NoteFoundSubsession(MediaSubsession& s)
{
    const char* codec = s.codecName();
    if (IsVideoMedium(s) && IsVideoCodec(codec)) {
        foundVideo_.push_back(codec);
        setupLog_.push_back("found video media session codec: " + Tail(s));
    } else if (IsAudioMedium(s) && audioEnabled_ && IsAudioCodec(codec)) {
        foundAudio_.push_back(codec);
        setupLog_.push_back("found audio media session found codec: " + Tail(s));
    } else if (IsMetadataMedium(s) && IsMetadataCodec(codec)) {
        foundMetadata_.push_back(codec);
        setupLog_.push_back("found metadata media session found codec: " + Tail(s));
    } else if (IsBackchannelMedium(s) && backchannelEnabled_ && IsAudioCodec(codec)) {
        foundBackchannel_.push_back(codec);
        setupLog_.push_back("found backchannel audio media session found codec: " + Tail(s));
    }
}

// Returns true when a SETUP should be sent for this subsession. A false return from the override
// checks leaves videoSetUp_ untouched, so a later video can still match; a false return from a
// failed initiate leaves it set, so no other video is tried. The overrides rank track number, then
// track ID, then stream index.
bool HolticRtspCommandHandler::ChooseVideo(MediaSubsession& s)
{
    std::string prefix;
    bool chosen = true;
    const std::string control = s.controlPath();
    auto byStreamIndex = [this]() {
        // The index counts from 1 and the current subsession is already in the list. With index 2
        // and H264 followed by H265, the size is 1 at the first and 2 at the second, so the second
        // is taken.
        return streamIndexOverride_ >= 1 && foundVideo_.size() == size_t(streamIndexOverride_);
    };
    if (trackOverride_ >= 0) {
        prefix = "track index override track: " + std::to_string(trackOverride_) + " ";
        // The path must match in full: override 3 accepts "track3" but not "trackID=3". Even when
        // the path differs, a matching stream index still selects the subsession.
        chosen = control == "track" + std::to_string(trackOverride_) || byStreamIndex();
    } else if (!trackIdOverride_.empty()) {
        prefix = "trackID override: " + trackIdOverride_ + " ";
        chosen = control.find("trackID=" + trackIdOverride_) != std::string::npos || byStreamIndex();
    } else if (streamIndexOverride_ >= 1) {
        prefix = "stream index override index: " + std::to_string(streamIndexOverride_) + " ";
        chosen = byStreamIndex();
    }
    if (!chosen) return false;
    setupLog_.push_back(prefix + "setup video media session codec: " + Tail(s));

    videoSetUp_ = true;
    // SendPlay gives the RTP source a plain pointer to the video handler. The assignment to
    // videoHandler_ below destroys the old handler, so the target is detached first.
    DetachVideoTarget();
    videoSubsession_ = &s;
    videoHandler_ = CreatePacketHandler(s);
    auto* video = dynamic_cast<VideoMediaSessionPacketHandler*>(videoHandler_.get());
    // videoInitiated_ is not set on this path, and SendPlay reads video only when it is.
    if (!video) return true;  // set up, never read
    video->SetCodecName(s.codecName());
    video->SetChanged();
    int width = GetWidth();
    int height = GetHeight();
    // The buffer needs an estimate before any picture has arrived, so an unknown width or height
    // replaces both with 1920x1080.
    if (width < 1 || height < 1) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    initialVideoSize_ = video->InitialBufferSize(uint32_t(width), uint32_t(height));
    RecordError(kStreamWarningVideoBufferSize, "HandleRtspSetupState",
                ("Using " + std::to_string(width) + "x" + std::to_string(height) +
                 ", Video buffer initial size set to " + std::to_string(initialVideoSize_))
                    .c_str());
    // Needs initialVideoSize_ from above, and comes before initiate so that the option already
    // holds the new size when the subsession is initiated.
    SizeReceiveBuffer();
    if (!s.initiate(-1)) {
        // SendPlay tests this pointer, so clearing it keeps the failed subsession out of the
        // reads.
        videoSubsession_ = nullptr;
        RecordError(-1, "RTSP AFTER SETUP", "Failed to initialize Video Subsession");
        return false;
    }
    videoInitiated_ = true;
    NoteReceiveBuffer(s);
    return true;
}

// Writes the largest of the floor, three initial buffer sizes and the configured value into the
// transport options, capped at the transport's maximum. An initial size of 1,000,000 gives
// 3,000,000, so the floor of 4,194,304 wins; 2,000,000 gives 6,000,000, which is used unless more
// was configured.
void HolticRtspCommandHandler::SizeReceiveBuffer()
{
    if (!options_) return;
    // Empty or non-numeric text parses as 0 and so never wins. The result is stored under the same
    // option, so a later call reads it back as the configured value and does not go below it.
    const uint64_t configured = std::strtoull(options_->Get(kReceiveBufferOption).c_str(), nullptr, 10);
    const uint64_t wanted = std::max({kReceiveBufferFloor, kKeyFramesReceived * initialVideoSize_, configured});
    options_->Upsert(kReceiveBufferOption, std::to_string(std::min<uint64_t>(wanted, transport::kMaxReceiveBuffer)));
}

// Warns when the system granted less than was asked, at most once while the flag stays set. If
// 6,000,000 was asked and 425,984 is reported, 212,992 was granted and the warning is logged.
void HolticRtspCommandHandler::NoteReceiveBuffer(MediaSubsession& s)
{
    auto* subsession = dynamic_cast<transport::TransportMediaSubsession*>(&s);
    if (!subsession || receiveBufferLimitLogged_) return;
    const auto [asked, reported] = subsession->ReceiveBuffer();
    // Linux reports twice the size it grants for data.
    const int granted = reported / 2;
    if (asked <= 0 || granted >= asked) return;
    receiveBufferLimitLogged_ = true;
    ipPlugin::Log(LogWarn,
                  "%s - UDP receive buffer: asked for %d bytes, the system granted %d; the system's maximum "
                  "(net.core.rmem_max) limits it",
                  LogAddress().c_str(), asked, granted);
}

// Unlike video, audio has no override: the first audio subsession offered here is taken.
// audioSetUp_ is set before anything can fail, so a failure does not move on to another audio
// subsession.
bool HolticRtspCommandHandler::ChooseAudio(MediaSubsession& s)
{
    audioSetUp_ = true;
    audioSubsession_ = &s;
    setupLog_.push_back("setup audio media session codec: " + Tail(s));
    // Without storage the subsession still gets its SETUP, but audioInitiated_ is not set here,
    // and SendPlay requires it before reading.
    if (!audioBuffer_.Resize(kAudioSetupSize)) return true;  // SETUP without a handler
    audioHandler_ = CreatePacketHandler(s);
    if (audioHandler_) audioHandler_->SetCodecName(s.codecName());
    // Sample rate and channel count come from the session description and are set before reading
    // begins. The cast gives null when there is no handler or it is not an audio one.
    if (auto* audio = dynamic_cast<AudioMediaSessionPacketHandler*>(audioHandler_.get())) {
        audio->SetSampleRate(int32_t(s.rtpTimestampFrequency()));
        audio->SetChannels(int32_t(s.numChannels()));
    }
    if (!s.initiate(-1)) {
        audioExcluded_ = true;
        audioSubsession_ = nullptr;
        RecordError(-1, "RTSP AFTER SETUP", "Failed to initialize Audio Subsession");
        return false;
    }
    audioInitiated_ = true;
    return true;
}

// Follows the same steps as ChooseAudio: no storage means SETUP without reading, and a failed
// initiate excludes metadata and lets the walk go on. The subsession is picked by medium alone;
// the codec matters only in CreatePacketHandler.
bool HolticRtspCommandHandler::ChooseMetadata(MediaSubsession& s)
{
    metadataSetUp_ = true;
    metadataSubsession_ = &s;
    setupLog_.push_back("setup metadata media session codec: " + Tail(s));
    if (!metadataBuffer_.Resize(kMetadataSetupSize)) return true;
    metadataHandler_ = CreatePacketHandler(s);
    if (!s.initiate(-1)) {
        metadataExcluded_ = true;
        metadataSubsession_ = nullptr;
        RecordError(-1, "RTSP AFTER SETUP", "Failed to initialize MetaData Subsession");
        return false;
    }
    metadataInitiated_ = true;
    return true;
}

// Called to begin the walk and again after each successful SETUP. Each call continues after the
// subsession handled last, so starting over would need a new iterator.
void HolticRtspCommandHandler::HandleRtspSetupState()
{
    if (!client_ || !iterator_) return;
    while (MediaSubsession* s = iterator_->next()) {
        if (!AcceptSubsession(*s)) continue;
        NoteFoundSubsession(*s);
        bool chosen = false;
        // A video that fails an override leaves chosen false, and the loop goes on to the next
        // subsession. The flags must be tested here because the Choose methods do not check them.
        if (IsVideoMedium(*s) && !videoSetUp_)
            chosen = ChooseVideo(*s);
        else if (IsAudioMedium(*s) && audioEnabled_ && !audioSetUp_ && !audioExcluded_)
            chosen = ChooseAudio(*s);
        else if (IsMetadataMedium(*s) && !metadataSetUp_ && !metadataExcluded_)
            chosen = ChooseMetadata(*s);
        // A back channel is never enabled here: there is no source to play from.
        if (!chosen) continue;
        const bool tcp = transport_ && transport_->IsStreamUsingTcp();
        SetState(kRtspSetupSent);
        const bool sent =
            client_->sendSetupCommand(*s, OnSetupResponse, false, tcp, false, playSetupOption_ == 1, nullptr) != 0;
        // A request that could not go out would leave the session waiting for nothing.
        if (!sent && !IsStreamFailureCode(lastError_.code)) RecordError(-1, "RTSP SETUP", "request not sent");
        // One request is outstanding at a time; the reply brings control back here through
        // OnSetupResponse.
        return;
    }
    // Reached only when no subsession is left to choose, which includes a session where none was
    // chosen.
    SendPlay();
}

// Static callback: the handler is looked up by client, since no object pointer comes with the
// reply.
void HolticRtspCommandHandler::OnSetupResponse(transport::TransportRTSPClient* client, int code, char* text)
{
    // Takes ownership of the reply text at once, so every return below frees it. The text stays
    // readable through the raw pointer until the function ends.
    std::unique_ptr<char[]> result(text);
    HolticRtspCommandHandler* self = RtspClientRoutingTable::Instance().Find(client);
    // No entry means no handler is registered for this client any more, so the reply is dropped.
    if (!self) return;
    if (code == 0) {
        self->OnRtspProgress();
        self->HandleRtspSetupState();
        return;
    }
    // With a listener, a 503 is passed to it and returns before RecordError. Without one it is
    // treated like other refusals.
    if (code == 503 && self->listener_) {
        self->listener_->OnError(503, self->backchannelEnabled_ ? "Backchannel Audio" : (text ? text : ""));
        return;
    }
    self->ReportFailureCause("SETUP", code, result.get());
    // Every refused SETUP is recorded, so the owner restarts the stream at once.
    self->RecordError(code, "RTSP SETUP", result.get());
}

// Starts the reads before PLAY goes out, so that a frame arriving right after the server's answer
// already has a buffer and a callback waiting.
void HolticRtspCommandHandler::SendPlay()
{
    // Receiver reports are switched on for an HTTP tunnel and off otherwise, unless rrOverride_
    // forces them on.
    const bool reportsByTransport = transport_ && transport_->IsHttpTunnel();
    auto setReports = [&](MediaSubsession& s) {
        if (transport::TransportRTCPInstance* rtcp = s.rtcpInstance())
            rtcp->setReportFlag(rrOverride_ ? true : reportsByTransport);
    };
    if (videoSubsession_) {
        uint32_t usable = 0;
        // usable may come back smaller than requested, and 0 means there is nothing to read into.
        // The read below is therefore given usable, not the requested size.
        videoBuffer_.Reserve(initialVideoSize_, usable);
        setReports(*videoSubsession_);
        if (usable != 0 && videoInitiated_) {
            static_cast<transport::TransportMediaSubsession*>(videoSubsession_)->Register();
            auto* video = dynamic_cast<VideoMediaSessionPacketHandler*>(videoHandler_.get());
            // Lending and the unit target are settled before getNextFrame, so the first frame is
            // already delivered in the right way. A handler that is not a UnitTarget gives a null
            // target.
            videoSubsession_->readSource()->setLending(video && video->TakesLentPieces());
            if (transport::TransportRtpSource* rtp = videoSubsession_->rtpSource())
                rtp->SetUnitTarget(dynamic_cast<transport::UnitTarget*>(videoHandler_.get()));
            videoSubsession_->readSource()->getNextFrame(videoBuffer_.Data(), usable, ClientDataProc, this,
                                                         [](void*) {}, this);
        }
    }
    // The initiated flag is needed as well as the pointer, because a subsession set up without
    // buffer storage keeps its pointer.
    if (audioSubsession_ && audioInitiated_) {
        setReports(*audioSubsession_);
        static_cast<transport::TransportMediaSubsession*>(audioSubsession_)->Register();
        audioSubsession_->readSource()->getNextFrame(audioBuffer_.Data(), audioBuffer_.Capacity(),
                                                     ClientAudioDataProc, this, [](void*) {}, this);
    }
    if (metadataSubsession_ && metadataInitiated_) {
        setReports(*metadataSubsession_);
        static_cast<transport::TransportMediaSubsession*>(metadataSubsession_)->Register();
        metadataSubsession_->readSource()->getNextFrame(metadataBuffer_.Data(), metadataBuffer_.Capacity(),
                                                        ClientMetaDataProc, this, [](void*) {}, this);
    }
    readingStarted_ = true;
    if (!client_ || !session_) return;
    // The strings are locals because sendPlayCommand gets pointers into them. A time of 0 means
    // not given and is passed as null; others look like 20240115T103000Z.
    const std::string start = playStartNs_ ? FormatIso8601BasicUtc(playStartNs_) : std::string();
    const std::string end = playEndNs_ ? FormatIso8601BasicUtc(playEndNs_) : std::string();
    // The state changes before the send, as it does for SETUP.
    SetState(kRtspPlaySent);
    client_->sendPlayCommand(*session_, OnPlayResponse, playStartNs_ ? start.c_str() : nullptr,
                             playEndNs_ ? end.c_str() : nullptr, playScale_, playSpeed_, true, nullptr);
}

// Picks the handler by codec name and ties it to the buffer of its medium, which must outlive it.
// Returns null for a codec without a handler, and callers have to allow for that.
std::unique_ptr<MediaSessionPacketHandler> HolticRtspCommandHandler::CreatePacketHandler(MediaSubsession& s)
{
    const char* codec = s.codecName();
    // An empty attribute is treated like a missing one, so handlers never receive a parameter set
    // of length 0 from here.
    auto attribute = [&s](const char* name) -> const char* {
        const char* value = s.attrVal_str(name);
        return value && *value ? value : nullptr;
    };
    if (InList(VideoCodecNames, codec)) {
        if (Equals(codec, "H265")) {
            auto h265 = std::make_unique<ipcam::H265PacketHandler>(&videoBuffer_);
            h265->AttachUserDataBuffer(&userdataBuffer_);
            // H.265 carries its three parameter sets in separate attributes, each passed on by its
            // own call. H.264 has them together in one attribute.
            for (const char* name : {"sprop-vps", "sprop-sps", "sprop-pps"})
                if (const char* value = attribute(name)) h265->SetParameterSets(value, uint32_t(std::strlen(value)));
            return h265;
        }
        if (Equals(codec, "H264")) {
            auto h264 = std::make_unique<H264PacketHandler>(&videoBuffer_);
            h264->AttachUserDataBuffer(&userdataBuffer_);
            if (const char* value = attribute("sprop-parameter-sets"))
                h264->SetParameterSets(value, uint32_t(std::strlen(value)));
            return h264;
        }
        if (Equals(codec, "MP4V-ES")) {
            auto mpeg4 = std::make_unique<Mpeg4PacketHandler>(&videoBuffer_);
            mpeg4->AttachUserDataBuffer(&userdataBuffer_);
            const char* config = s.fmtp_config();
            if (config && *config) mpeg4->SetConfig(config, uint32_t(std::strlen(config)));
            return mpeg4;
        }
        if (Equals(codec, "JPEG")) return std::make_unique<JpegPacketHandler>(&videoBuffer_);
        return nullptr;
    }
    if (InList(AudioCodecNames, codec)) {
        if (Equals(codec, "L16")) return std::make_unique<L16AudioPacketHandler>(&audioBuffer_);
        // "#g726=rfc3551": the camera packs its code words per RFC 3551 already.
        const auto order = uri_.Options().find("g726");
        // Repacking is the default. Only the URI option g726 with the value rfc3551, in upper or
        // lower case, turns it off; any other value leaves it on.
        const bool repack = order == uri_.Options().end() || !transport::EqualsIgnoreCase(order->second, "rfc3551");
        if (Equals(codec, "G726-40")) return std::make_unique<G726_40AudioPacketHandler>(&audioBuffer_, repack);
        if (Equals(codec, "G726-32")) return std::make_unique<G726_32AudioPacketHandler>(&audioBuffer_, repack);
        if (Equals(codec, "G726-24")) return std::make_unique<G726_24AudioPacketHandler>(&audioBuffer_, repack);
        if (Equals(codec, "G726-16")) return std::make_unique<G726_16AudioPacketHandler>(&audioBuffer_, repack);
        // One class serves both G.711 variants, and the flag tells them apart: false for PCMU,
        // true for PCMA.
        if (Equals(codec, "PCMU")) return std::make_unique<PcmMuLawAudioPacketHandler>(&audioBuffer_, false);
        if (Equals(codec, "PCMA")) return std::make_unique<PcmMuLawAudioPacketHandler>(&audioBuffer_, true);
        if (Equals(codec, "MPEG4-GENERIC")) return std::make_unique<AACAudioPacketHandler>(&audioBuffer_);
        return nullptr;
    }
    if (IsMetadataCodec(codec)) return std::make_unique<MetadataPacketHandler>(&metadataBuffer_);
    return nullptr;
}
