// The RTSP client session of one camera stream: its own environment and descriptor-set scheduler,
// the transport and client, the OPTIONS / DESCRIBE / SETUP / PLAY walk, keep-alives, the last
// error and teardown. The owner (the stream context) derives from it, supplies the picture size
// and receives the frames; it adds the session's descriptors before the loop's wait (FdSet) and lets it
// handle the ready ones afterwards (Perform). Every reply and every frame arrives inside Perform.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/DescriptorSet.h"
#include "platform/ptypes/ptypes.h"
#include "platform/rtsp/FrameFlags.h"
#include "platform/rtsp/FramedSource.h"
#include "rtsp/MediaBuffer.h"
#include "rtsp/MediaSessionPacketHandler.h"
#include "rtsp/RequestFailureCause.h"
#include "rtsp/RtspSessionTypes.h"
#include "rtsp/StreamTimeline.h"
#include "transport/ContentStreamFragmentUri.h"

class Authenticator;
class FdSetTaskScheduler;
class MediaSubsession;
class MediaSubsessionIterator;
class UsageEnvironment;
namespace transport {
class BaseTransport;
class Options;
class TransportMediaSession;
class TransportRTSPClient;
}  // namespace transport

class HolticRtspCommandHandler {
public:
    using TeardownCompletion = std::function<void(int code, const std::string& text)>;

    HolticRtspCommandHandler(int32_t deviceNumber, int32_t channelNumber, int32_t streamIndex,
                             RtspSessionListener* listener);
    virtual ~HolticRtspCommandHandler();
    HolticRtspCommandHandler(const HolticRtspCommandHandler&) = delete;
    HolticRtspCommandHandler& operator=(const HolticRtspCommandHandler&) = delete;

    // Asked for every SDP subsession before it is considered.
    virtual bool AcceptSubsession(MediaSubsession& subsession);
    virtual void OnUserData(const uint8_t* data, uint32_t length, const timeval& presentationTime);
    virtual void OnMetadata(const uint8_t* data, uint32_t length, const timeval& presentationTime);
    // Returns the length of the extension data to keep.
    virtual uint32_t OnRtpExtensionData(const uint8_t* data, uint32_t length, uint16_t profileId);
    // The picture size the video buffer is sized for; below 1 means 1920 x 1080.
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    // The transport's error callback.
    virtual void OnRtspError(int code, const std::string& text);
    // The transport's status callback: 0 restarting, 2 connected.
    virtual void OnConnectionStatus(int status, int errorCode);
    virtual int FdSet(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptSet);
    virtual int Perform(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptSet);
    // A complete frame of the given length lies at the start of the video buffer.
    virtual void OnVideoFrame(uint32_t length, uint8_t frameType, uint32_t mediaType, uint8_t flags,
                              const timeval& presentationTime) = 0;
    // A complete frame lies at the start of the audio buffer.
    virtual void OnAudioFrame(uint32_t length, uint32_t mediaType, const timeval& presentationTime) = 0;
    virtual void OnFrameTimes(const timeval& presentationTime, const timeval& absoluteTime,
                              ext::FrameFlags flags) = 0;
    // The frame handler of a subsession, by its codec name; null when there is none.
    virtual std::unique_ptr<MediaSessionPacketHandler> CreatePacketHandler(MediaSubsession& subsession);
    // After each successful OPTIONS, DESCRIBE, SETUP and PLAY reply, before the next step.
    virtual void OnRtspProgress();

    void Reset();
    void Start();
    void Stop();
    void Teardown();
    void Teardown(TeardownCompletion completion);
    void SetReceiverReportOverride(bool value) { rrOverride_ = value; }
    // The chosen subsession's SDP lines for "video", "audio", "metadata" or "application"; null
    // for another name or when that subsession is not chosen.
    const char* GetSubsessionSdpLines(const std::string& medium) const;
    std::string GetSubsessionSdpAttribute(const std::string& medium, const std::string& key) const;
    // The session name of the current media session.
    std::string GetSessionText() const;
    bool TakeReadingStarted();
    // Video arrived since the last call while pictures were being dropped for loss (no picture
    // shows that the stream still carries media).
    bool TakeMediaWhileDropping();

    // Camera time to server time; rewrites the time in place as Unix time and returns it in
    // milliseconds since 0001-01-01.
    pt::datetime AdjustPresentationTime(timeval& presentationTime);
    // The same for a time of one stream, which never steps back by more than the stream's usual
    // step: a larger step back is held off by the stream's timeline (one line logs it) until the
    // camera's times meet the delivered ones.
    pt::datetime AdjustStreamTime(StreamTimeline& timeline, timeval& presentationTime, const char* medium);

    // The owner reads the last error after every Perform and clears it.
    RtspLastError& LastError() { return lastError_; }
    RtspSessionState State() const { return state_; }
    bool Started() const { return started_; }
    transport::ContentStreamFragmentUri& StreamUri() { return uri_; }
    const transport::ContentStreamFragmentUri& StreamUri() const { return uri_; }
    void SetAudioEnabled(bool enabled) { audioEnabled_ = enabled; }
    bool AudioEnabled() const { return audioEnabled_; }
    void SetServerTimeMode(bool on) { serverTimeMode_ = on; }
    bool ServerTimeMode() const { return serverTimeMode_; }
    void SetAudioExcluded(bool excluded) { audioExcluded_ = excluded; }
    void SetMetadataExcluded(bool excluded) { metadataExcluded_ = excluded; }
    bool AudioExcluded() const { return audioExcluded_; }
    bool MetadataExcluded() const { return metadataExcluded_; }
    MediaSubsession* VideoSubsession() const { return videoSubsession_; }
    MediaSubsession* AudioSubsession() const { return audioSubsession_; }
    MediaSubsession* MetadataSubsession() const { return metadataSubsession_; }
    MediaSessionPacketHandler* VideoHandler() const { return videoHandler_.get(); }
    MediaSessionPacketHandler* AudioHandler() const { return audioHandler_.get(); }
    MediaBuffer& VideoBuffer() { return videoBuffer_; }
    MediaBuffer& AudioBuffer() { return audioBuffer_; }
    MediaBuffer& MetadataBuffer() { return metadataBuffer_; }
    const std::vector<std::string>& SetupLog() const { return setupLog_; }
    const std::vector<std::string>& FoundVideoCodecs() const { return foundVideo_; }
    const std::vector<std::string>& FoundAudioCodecs() const { return foundAudio_; }
    const std::vector<std::string>& FoundMetadataCodecs() const { return foundMetadata_; }
    uint32_t InitialVideoBufferSize() const { return initialVideoSize_; }
    KeepAliveMode GetKeepAliveMode() const { return keepAliveMode_; }
    int64_t DriftOffsetMs() const { return driftOffsetMs_; }
    // Bursts of lost video data, each answered by waiting for the next key frame.
    uint64_t VideoLossBursts() const { return videoLossBursts_; }
    bool FallbackToPlainRtsp() const { return plainRtspFallback_; }
    int32_t DeviceNumber() const { return deviceNumber_; }
    int32_t ChannelNumber() const { return channelNumber_; }
    int32_t StreamIndex() const { return streamIndex_; }
    transport::TransportRTSPClient* Client() const { return client_; }
    const std::shared_ptr<transport::BaseTransport>& Transport() const { return transport_; }
    // The options the last transport was made with.
    const std::shared_ptr<transport::Options>& TransportOptions() const { return options_; }

    // The server clock (milliseconds since 0001-01-01, UTC); tests give their own.
    using Clock = pt::datetime (*)();
    void SetClock(Clock clock) { clock_ = clock; }

    // The library's reply functions; each finds its driver through the routing table.
    static void OnOptionsResponse(transport::TransportRTSPClient* client, int code, char* text);
    static void OnDescribeResponse(transport::TransportRTSPClient* client, int code, char* text);
    static void OnSetupResponse(transport::TransportRTSPClient* client, int code, char* text);
    static void OnPlayResponse(transport::TransportRTSPClient* client, int code, char* text);
    static void OnTeardownResponse(transport::TransportRTSPClient* client, int code, char* text);

    // The frame functions of the video, audio and metadata subsessions.
    static void ClientDataProc(void* clientData, unsigned frameSize, unsigned truncatedBytes, timeval presentationTime,
                               unsigned durationUs, timeval absoluteTime, ext::FrameFlags flags);
    static void ClientAudioDataProc(void* clientData, unsigned frameSize, unsigned truncatedBytes,
                                    timeval presentationTime, unsigned durationUs, timeval absoluteTime,
                                    ext::FrameFlags flags);
    static void ClientMetaDataProc(void* clientData, unsigned frameSize, unsigned truncatedBytes,
                                   timeval presentationTime, unsigned durationUs, timeval absoluteTime,
                                   ext::FrameFlags flags);

protected:
    void Connect();
    void CreateClient();
    void SendDescribe();
    void SendKeepAlive(transport::TransportRTSPClient* client);
    void Shutdown();
    void CloseStream();
    void ReleasePacketHandlers();
    void DetachVideoTarget();
    // A warning never replaces a failure that the owner has not taken yet.
    void RecordError(int32_t code, const char* context, const char* text);
    void RecordError(int32_t code, const std::string& context, const std::string& text);
    void SetState(RtspSessionState state);
    // Logs the cause of a refused request once per series of the same failure.
    void ReportFailureCause(const char* request, int code, const char* reason);
    // The driver a reply of the request (its method) is for, when the request succeeded; a failed
    // one has its cause and error recorded and gives null, as does a reply for no driver.
    static HolticRtspCommandHandler* Succeeded(transport::TransportRTSPClient* client, const char* request,
                                               int code, const char* text);

    void HandleRtspSetupState();
    void SendPlay();

private:
    struct FirstTime {
        timeval time{};
        double seconds = 0.0;
    };

    void NoteFoundSubsession(MediaSubsession& subsession);
    bool ChooseVideo(MediaSubsession& subsession);
    // Over UDP: the video's RTP socket asks for room for several key frames, and a system that
    // grants less is named once.
    void SizeReceiveBuffer();
    void NoteReceiveBuffer(MediaSubsession& subsession);
    bool ChooseAudio(MediaSubsession& subsession);
    bool ChooseMetadata(MediaSubsession& subsession);
    void CorrectStartupTime(MediaSubsession& subsession, FirstTime& first, timeval& presentationTime);
    void KeepAliveFromFrame(bool honourGetParameterOverride);
    void RecordTruncation(MediaBuffer& buffer, const char* context, unsigned frameSize, unsigned truncated);
    // The end of a frame callback: asks the subsession for its next piece into buffer, unless the
    // owner ended the session from its frame callback (current is no longer the subsession).
    // False when nothing was asked.
    bool ReadNextPiece(MediaSubsession* subsession, MediaSubsession* current, MediaBuffer& buffer,
                       FramedSource::afterGettingFunc* proc);
    bool KeyFrameGateOpen() const;
    void OnVideoLoss(VideoMediaSessionPacketHandler& video);
    void ReleaseSessionObjects();
    std::string LogAddress() const;
    int64_t NowSeconds() const;

    // Identity.
    const int32_t deviceNumber_;
    const int32_t channelNumber_;
    const int32_t streamIndex_;
    RtspSessionListener* const listener_;

    bool plainRtspFallback_ = false;
    bool audioEnabled_ = false;
    bool backchannelEnabled_ = false;

    std::unique_ptr<MediaSessionPacketHandler> videoHandler_;
    std::unique_ptr<MediaSessionPacketHandler> audioHandler_;
    std::unique_ptr<MediaSessionPacketHandler> metadataHandler_;
    uint32_t initialVideoSize_ = 0;
    int64_t lastKeepAlive_ = 0;

    std::vector<std::string> foundVideo_;
    std::vector<std::string> foundAudio_;
    std::vector<std::string> foundMetadata_;
    std::vector<std::string> foundBackchannel_;
    std::vector<std::string> setupLog_;

    transport::ContentStreamFragmentUri uri_;
    std::shared_ptr<transport::Options> options_;
    std::shared_ptr<transport::BaseTransport> transport_;

    std::unique_ptr<FdSetTaskScheduler> scheduler_;

    int64_t playStartNs_ = 0;
    int64_t playEndNs_ = 0;
    float playScale_ = 1.0f;
    float playSpeed_ = 1.0f;
    int32_t playSetupOption_ = 1;
    TeardownCompletion teardownCompletion_;

    transport::TransportRTSPClient* client_ = nullptr;
    UsageEnvironment* env_ = nullptr;
    transport::TransportMediaSession* session_ = nullptr;

    MediaSubsession* videoSubsession_ = nullptr;
    MediaSubsession* audioSubsession_ = nullptr;
    MediaSubsession* backchannelSubsession_ = nullptr;
    MediaSubsession* metadataSubsession_ = nullptr;
    bool videoInitiated_ = false;
    bool audioInitiated_ = false;
    bool metadataInitiated_ = false;
    bool readingStarted_ = false;
    bool videoLossGated_ = false;
    bool mediaWhileDropping_ = false;
    uint64_t videoLossBursts_ = 0;

    std::unique_ptr<Authenticator> authenticator_;
    std::unique_ptr<MediaSubsessionIterator> iterator_;

    MediaBuffer videoBuffer_;
    MediaBuffer audioBuffer_;
    MediaBuffer metadataBuffer_;
    MediaBuffer userdataBuffer_;

    bool started_ = false;
    bool videoSetUp_ = false;
    bool audioSetUp_ = false;
    bool backchannelSetUp_ = false;
    bool metadataSetUp_ = false;

    RtspLastError lastError_;
    FailureSeries failures_;

    FirstTime firstVideo_;
    FirstTime firstAudio_;
    FirstTime firstMetadata_;
    int64_t driftOffsetMs_ = 0;
    StreamTimeline videoTimes_;
    StreamTimeline audioTimes_;
    StreamTimeline metadataTimes_;
    // The latest delivered video (I and P pictures) and audio times, Unix milliseconds: a frame
    // that no reordering explains never goes before them.
    uint64_t latestVideoMs_ = 0;
    uint64_t latestAudioMs_ = 0;

    RtspSessionState state_ = kRtspClosed;

    std::string userAgent_;
    std::string applicationName_;

    int32_t streamIndexOverride_ = -1;
    int32_t trackOverride_ = -1;
    std::string trackIdOverride_;

    bool getParameterOverride_ = false;
    bool rrOverride_ = false;
    bool extensionDataForwarding_ = false;
    bool http10_ = false;
    bool serverTimeMode_ = false;
    bool noDriftMode_ = false;
    bool audioExcluded_ = false;
    bool metadataExcluded_ = false;
    bool backchannelAllowed_ = false;

    KeepAliveMode keepAliveMode_ = kKeepAliveAuto;
    uint32_t receiveBufferHint_ = 0;
    bool receiveBufferLimitLogged_ = false;

    Clock clock_;
};
