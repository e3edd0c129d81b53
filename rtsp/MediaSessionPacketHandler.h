// The per-codec frame handlers of an RTP subsession. The library's source reads each piece to
// the start of the subsession's media buffer; after each piece the session driver calls
// ProcessFrame, whose non-zero result is the length of a complete frame now lying at the start
// of that same buffer.
#pragma once

#include <cstdint>
#include <string>

#include "rtsp/MediaBuffer.h"

// MediaTypeCode.
constexpr uint32_t kMediaTypeJpeg = 4;
constexpr uint32_t kMediaTypeMpeg4 = 6;
constexpr uint32_t kMediaTypeH264 = 7;
constexpr uint32_t kMediaTypeH265 = 8;
constexpr uint32_t kMediaTypeAudio = 9;
constexpr uint32_t kMediaTypeMetadata = 10;

// FrameTypeCode (4: an MPEG-4 sprite VOP).
constexpr uint8_t kFrameTypeNone = 0;
constexpr uint8_t kFrameTypeI = 1;
constexpr uint8_t kFrameTypeP = 2;
constexpr uint8_t kFrameTypeB = 3;
constexpr uint8_t kFrameTypeS = 4;

class MediaSessionPacketHandler {
public:
    MediaSessionPacketHandler(const MediaSessionPacketHandler&) = delete;
    MediaSessionPacketHandler& operator=(const MediaSessionPacketHandler&) = delete;
    virtual ~MediaSessionPacketHandler() = default;

    // size: bytes of the piece at the start of the data buffer; ms: Unix milliseconds.
    virtual uint32_t ProcessFrame(uint32_t size, uint64_t ms) = 0;
    virtual void Reset() = 0;
    virtual uint32_t GetMediaType() { return mediaType_; }
    virtual void SetMediaType(const uint32_t& code);
    // The handler as a video handler (null for the others), without a cast per frame.
    virtual class VideoMediaSessionPacketHandler* AsVideo() { return nullptr; }

    const std::string& CodecName() const { return codecName_; }
    void SetCodecName(const std::string& name);
    bool Changed() const { return changed_ != 0; }
    void SetChanged() { changed_ = 1; }

protected:
    MediaSessionPacketHandler(QMRTSP::IMediaBuffer* dataBuffer, uint32_t mediaType)
        : data_(dataBuffer), mediaType_(mediaType)
    {
    }

    // Stores value in field; a different value sets the changed flag.
    template <typename T>
    void Report(T& field, T value)
    {
        if (field != value) {
            field = value;
            changed_ = 1;
        }
    }

    QMRTSP::IMediaBuffer* data_;  // the driver's buffer of this medium, not owned
    std::string codecName_;
    uint32_t mediaType_;
    uint8_t changed_ = 0;
};

class VideoMediaSessionPacketHandler : public MediaSessionPacketHandler {
public:
    // Reset: frame type 0, key frame not seen, picture format unknown.
    void Reset() override;
    VideoMediaSessionPacketHandler* AsVideo() override { return this; }

    virtual uint32_t InitialBufferSize(uint32_t width, uint32_t height) = 0;
    virtual uint8_t GetFrameType() { return frameType_; }
    virtual uint64_t GetTimestamp() { return frameTimestamp_; }
    virtual void SetTimestampPair(uint64_t value) { pendingPair_ = value; }
    virtual uint64_t GetTimestampPair() { return framePair_; }
    virtual uint8_t SliceTypeToFrameType(uint32_t sliceType);

    // A piece lying elsewhere than the data buffer (lent by the source, valid for the call), with
    // ProcessFrame's result. Handlers that take such pieces say so; the others get pieces read
    // into the data buffer.
    virtual bool TakesLentPieces() const { return false; }
    virtual uint32_t ProcessPiece(const uint8_t* /*piece*/, uint32_t /*size*/, uint64_t /*ms*/) { return 0; }

    // The driver delivers no video before this is set, and nothing of the session before the
    // first time it is.
    bool KeyFrameSeen() const { return keyFrameSeen_ != 0; }
    bool FirstKeyFrameSeen() const { return keyFrameSeen_ != 0 || playedBefore_ != 0; }
    // After data of the stream was lost: the picture being put together is dropped, and no
    // picture is delivered before the next key frame, as at the start of the stream.
    virtual void DropDamagedPicture();

    // The driver's "Userdata Buffer" (not owned); SEI and MPEG-4 user data are copied there.
    void AttachUserDataBuffer(QMRTSP::IMediaBuffer* buffer) { userData_ = buffer; }
    QMRTSP::IMediaBuffer* UserDataBuffer() const { return userData_; }
    // The last piece was copied into the user-data buffer.
    bool HasUserData() const { return userDataFlag_ != 0; }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t FrameRate() const { return frameRate_; }

protected:
    using MediaSessionPacketHandler::MediaSessionPacketHandler;

    // max(minimum, width x height x factor): the product in 32 bits, scaled as a double.
    static uint32_t ScaledBufferSize(uint32_t width, uint32_t height, double factor, uint32_t minimum);
    // H.264 slice_type mod 5: P, B, I, SP (as P), SI (as I); kFrameTypeNone above 4.
    static uint8_t H264SliceFrameType(uint32_t index);

    // Makes the piece lie at the start of the data buffer (copied there when it lies elsewhere);
    // false when the buffer cannot hold it.
    bool PutInDataBuffer(const uint8_t* piece, uint32_t size);
    // Copies the piece into the user-data buffer.
    void CopyUserData(const uint8_t* piece, uint32_t size);
    void ReportPictureFormat(int32_t width, int32_t height, int32_t frameRate);
    // The values of the frame just completed.
    void TakeCompletedFrame(uint8_t frameType, uint64_t timestamp, uint64_t pair)
    {
        frameType_ = frameType;
        frameTimestamp_ = timestamp;
        framePair_ = pair;
    }

    uint8_t frameType_ = kFrameTypeNone;
    uint64_t frameTimestamp_ = 0;
    QMRTSP::IMediaBuffer* userData_ = nullptr;
    uint8_t userDataFlag_ = 0;
    uint64_t pendingPair_ = 0;
    uint64_t framePair_ = 0;
    uint8_t keyFrameSeen_ = 0;
    uint8_t playedBefore_ = 0;
    int32_t width_ = -1;
    int32_t height_ = -1;
    int32_t frameRate_ = -1;
};

class AudioMediaSessionPacketHandler : public MediaSessionPacketHandler {
public:
    // Reset: bit rate 0, 8000 Hz, format code 0, 1024 samples, one channel.
    void Reset() override;

    // The audio channel's name in the server's documents.
    const std::string& Description() const { return description_; }
    uint32_t BitRate() const { return bitRate_; }
    int32_t SampleRate() const { return sampleRate_; }
    // The subsession's RTP timestamp frequency; a different rate sets the changed flag.
    void SetSampleRate(int32_t hz) { Report(sampleRate_, hz); }
    // The audio channel's "Standard".
    uint32_t AudioFormatCode() const { return formatCode_; }
    int32_t BufferSizeInSamples() const { return bufferSamples_; }
    int32_t Channels() const { return channels_; }
    void SetChannels(int32_t channels) { channels_ = channels; }

protected:
    AudioMediaSessionPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, std::string description,
                                   uint32_t formatCode, bool changed);

    // The piece lies at the start of the audio buffer: its data, with usable = size, or null
    // (usable 0) when the buffer has no storage.
    uint8_t* PieceData(uint32_t size, uint32_t& usable);
    // A new count is stored; the changed flag only when it is more than 8 away from the old one.
    void UpdateBufferSize(int32_t samples);

    std::string description_;
    uint32_t bitRate_ = 0;
    int32_t sampleRate_ = 8000;
    uint32_t formatCode_;
    int32_t bufferSamples_ = 1024;
    int32_t channels_ = 1;
};

// Metadata pieces are passed on by the driver as they come; the handler only names the codec.
class MetadataPacketHandler : public MediaSessionPacketHandler {
public:
    explicit MetadataPacketHandler(QMRTSP::IMediaBuffer* metadataBuffer);

    uint32_t ProcessFrame(uint32_t size, uint64_t) override { return size; }
    void Reset() override {}
};
