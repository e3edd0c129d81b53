// One video stream of one camera input: the main stream (0) or an extra stream (1, 2). It is the
// stream's RTSP session driver, and it keeps the camera's settings for the stream and the stream's
// part of the server's documents.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/CgiReply.h"
#include "device/MotionMask.h"
#include "device/RavikIpStreamSettings.h"
#include "device/StreamDevice.h"
#include "ipcam/DeviceCredentials.h"
#include "ipcam/DeviceEndpoint.h"
#include "platform/io/DescriptorSet.h"
#include "plugin/StatusDocuments.h"
#include "ipcam/SocketActivityMonitor.h"
#include "rtsp/HolticRtspCommandHandler.h"

#include <tinyxml.h>

class CInput;

// The codec value of a frame message for a MediaTypeCode.
uint32_t HostCodecFromMediaType(uint32_t mediaType);

class CContext : public HolticRtspCommandHandler {
public:
    static constexpr int32_t kDefaultRtspPort = 554;
    static constexpr int32_t kInactivitySeconds = 10;

    CContext(IStreamDevice& device, int32_t input, int32_t stream, CInput& owner);
    ~CContext() override;

    int32_t InputNumber() const { return ChannelNumber(); }

    // Session size hints: the encoder's picture size.
    int GetWidth() override { return m_width; }
    int GetHeight() override { return m_height; }

    // Connection data and camera identity.
    void SetConnectionInfo(const std::string& host, const std::string& username, const std::string& password);
    void SetModelAndVendor(const std::string& model, const std::string& vendor);
    void SetRtspPort(int32_t port);
    void TakeRtspPortFrom(const CContext& other);
    void SetPal(bool pal) { m_pal = pal; }
    void SetDeviceEnabled(bool enabled) { m_deviceEnabled = enabled; }
    // The server's Channel Enabled. A stream enabled after the device connected gets its address
    // and starts; a disabled one stops, keeping its address.
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled; }
    void SetOffered(bool offered) { m_offered = offered; }
    bool IsOffered() const { return m_offered; }
    bool IsConfigured() const { return m_configured; }

    // Stream life.
    void StartStream(const ipcam::SDeviceEndpoint& endpoint, const ipcam::SDeviceCredentials& credentials,
                     bool& started);
    void StopStream(bool clearAddress);
    // A stop for a new set-up is no failed attempt: the next pass may open the stream at once.
    void StartNewRetrySeries() { m_activity->Reset(); }
    // The retry gate, then the session's descriptors.
    int FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;
    // The session's work, then its last error and the no-data watchdog; the session's result.
    int Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;

    // Frames from the session; their bytes lie at the start of the video or audio buffer.
    void OnVideoFrame(uint32_t length, uint8_t frameType, uint32_t mediaType, uint8_t flags,
                      const timeval& presentationTime) override;
    void OnAudioFrame(uint32_t length, uint32_t mediaType, const timeval& presentationTime) override;
    void OnFrameTimes(const timeval&, const timeval&, ext::FrameFlags) override {}

    // Camera replies.
    void ParseRTSPConfiguration(CgiReplyMap& reply);
    bool ParseConfigCaps(CgiReplyMap& reply);
    bool ParseEncodeConfiguration(CgiReplyMap& reply);
    bool ParsePrivacyMaskConfiguration(CgiReplyMap& reply, bool initialPhase);
    bool ParseVideoInExposure(CgiReplyMap& reply);
    bool ParsePTZVideoInRotate(CgiReplyMap& reply);
    bool ParseVideoInOptions(CgiReplyMap& reply);
    bool ParseVideoAdjustments(CgiReplyMap& reply);
    bool ParseVideoSharpness(CgiReplyMap& reply);
    bool ParseMotionDetectionConfiguration(CgiReplyMap& reply, bool motionEnabled);
    void SetMotionState(bool motion);

    // Server documents.
    bool ConfigureVideoInput(TiXmlElement* element, int fromFile, bool ptzSupported, bool& startAfterPending);
    bool ConfigureAudioInput(TiXmlElement* element);
    bool ConfigureChannel(TiXmlElement* element, int fromFile, bool& startAfterPending);
    bool ConfigureAudioChannel(TiXmlElement* element, int fromFile);
    bool ConfigureContext(TiXmlElement* element, int fromFile, bool& added, bool& deleted, bool& startAfterPending);
    void DescribeVideoInput(ipcam::XmlNode* video, bool motionEnabled);
    void DescribeEncoder(ipcam::XmlNode* codec);
    void DescribeAudioInput(ipcam::XmlNode* device);
    void DescribeContext(ipcam::XmlNode* device, bool motionEnabled);
    // The motion mask as six-bit text, at most its first 54 bytes.
    std::string MotionMaskText() const;
    // The server's mask text: decoded into the 54-byte mask and sent; false (logged, nothing
    // sent) for an empty text or one with characters outside the alphabet.
    bool SetMotionMaskText(const std::string& text);
    // The 18 rows of the mask as the camera's region values, and the default of all cells.
    void SendMotionMask();
    void SetDefaultMotionMask();
    // Appends one mask byte per whole group of 8 characters ("1" sets the bit, the first the top).
    void SetMotionMaskBits(const std::string& bits);
    // The region part of the camera's row keys for this camera's vendor and firmware.
    std::string MotionRegionKey() const;
    const std::vector<uint8_t>& MotionMask() const { return m_motionMask; }
    // The privacy rectangle in pixels of the largest picture sent on the camera's 0..8191 scale;
    // and the server's rectangle mirrored as the picture is (code: mirror, plus 2 at 180 degrees).
    void SetPrivacyCoordinates(int32_t left, int32_t top, int32_t width, int32_t height);
    void ApplyMirrorToPrivacy(int32_t code);
    // Left, top, width, height as the camera holds them (index 0 to 3), then the saved picture values.
    int32_t Privacy(int index) const { return m_privacy[index]; }
    // The rectangle in the picture's own coordinates (index 0 to 3), as the server drew it.
    int32_t PrivacyPicture(int index) const;
    void SetRecordRequest(TiXmlElement* element);
    // Server elements kept verbatim and written back into the description.
    enum class EStoredElement { VideoSchedule, AudioSchedule, DigitalPtz, Osd };
    // Drops the slot's element; holds a deep copy of the given one, if any.
    void StoreElementClone(EStoredElement slot, const TiXmlElement* element);
    const TiXmlElement* StoredElement(EStoredElement slot) const;
    // Stores a copy of the element's named child when it has one; whether it had.
    bool StoreChildClone(const TiXmlElement* element, const char* name, EStoredElement slot);
    // Drops the record requests that have ended; true while one is active.
    bool PruneRecordRequests();

    // The address words of the stream's video frames (and Channel ID) and of its audio frames.
    uint32_t VideoAddress() const;
    uint32_t AudioAddress() const;
    const std::string& StreamHost() const { return StreamUri().host_; }
    int32_t RtspPort() const { return m_rtspPort; }
    bool Connected() const { return m_connected; }
    bool Opening() const { return m_opening; }
    const std::string& Name() const { return m_name; }
    const RavikIpStreamSettings& StreamSettings() const { return m_streamSettings; }
    int32_t Bitrate() const { return m_bitrate; }
    int32_t BitratePercentage() const { return m_bitratePercentage; }

    // Encoder values and the clauses that change them.
    int32_t Standard() const { return m_standard; }
    int32_t FrameRate() const { return m_frameRate; }
    int32_t Gop() const { return m_gop; }
    int32_t QualityRange() const { return m_qualityRange; }
    int32_t MaxWidth() const { return m_maxWidth; }
    int32_t MaxHeight() const { return m_maxHeight; }
    int32_t MinStandard() const { return m_minStandard; }
    int32_t MaxStandard() const { return m_maxStandard; }
    int32_t MaxFrameRate() const { return m_maxFrameRate; }
    const std::vector<std::string>& ResolutionNames() const { return m_resolutionNames; }
    // The stream's "table.Encode" video key read with atoi.
    bool ReadEncodeVideoValue(const CgiReplyMap& reply, const std::string& key, int32_t& value) const;
    // Appends the size and compression clauses for what differs, and stores it.
    void BuildEncodeQuery(std::string& query, int32_t standard, int32_t width, int32_t height);
    // Appends the FPS and GOP clauses; stored values stay.
    void BuildFramerateQuery(std::string& query, int32_t frameRate) const;

    // Picture values (main stream).
    int32_t Brightness() const { return m_brightness; }
    int32_t Contrast() const { return m_contrast; }
    int32_t Saturation() const { return m_saturation; }
    int32_t Hue() const { return m_hue; }
    int32_t Sharpness() const { return m_sharpness; }
    int32_t Mirror() const { return m_mirror; }
    int32_t Rotation() const { return m_rotation; }
    int32_t Wdr() const { return m_wdr; }
    bool PtzCamera() const { return m_ptzCamera; }
    int32_t MotionSensitivity() const { return m_motionSensitivity; }
    // Within the server's scale of 1 to 10.
    int32_t DescribedSensitivity() const;
    void SetMotionSensitivity(int32_t sensitivity);

private:
    void Open();
    void BuildLiveStreamUrl(const ipcam::SDeviceEndpoint& endpoint);
    void ReportConnection(bool connected);
    StatusTarget Target() const;
    // The server's encoder change for the camera, once the Channel's values are read.
    bool SendEncoderChange(TiXmlElement* element, int32_t standard, int32_t frameRate, int32_t width,
                           int32_t height, int32_t quality, bool& startAfterPending);
    // The Channel's motion sensitivity, sent to the camera (main stream).
    void SendMotionSensitivity(int32_t sensitivity);
    void DescribeAudioChannel(ipcam::XmlNode* encoder);
    // "&MotionDetect[input]<region key><row>]=<value>" for each row.
    std::string MotionRowClauses(const std::array<int64_t, kMotionRows>& rows) const;
    // The server's rectangle, with nothing mirrored saved.
    void SetPrivacyRectangle(int32_t left, int32_t top, int32_t width, int32_t height);
    void ForgetSavedPrivacy();
    void SavePrivacy(int index, int32_t value);
    // Saves, in place of whatever was saved, the picture's left and top of the camera's rectangle
    // where the mirror and rotation read from the camera mirror them.
    void SaveMirroredPrivacy();

    IStreamDevice& m_device;
    CInput& m_owner;
    int32_t m_rtspPort = kDefaultRtspPort;
    // The last port the camera reported, kept for a later reply that names none.
    int32_t m_reportedRtspPort = kDefaultRtspPort;
    int32_t m_maxHeight = 0;
    int32_t m_maxWidth = 0;
    bool m_configured;
    bool m_connected = false;
    bool m_enabled = true;
    bool m_deviceEnabled = false;
    bool m_audioKnown = false;
    bool m_audioOnly = false;  // the connected session had audio and no video
    bool m_opening = false;
    bool m_motionActive = false;
    bool m_motionReported = false;
    bool m_offered = true;
    bool m_pal = false;
    int32_t m_mirror = 0;
    int32_t m_rotation = 0;
    bool m_ptzCamera = false;
    std::string m_name;
    std::string m_audioInputName;
    std::string m_cameraHost;
    std::string m_model;
    std::string m_vendor;
    int32_t m_preMotion = 1000;
    int32_t m_postMotion = 1000;
    // Picture settings: brightness, saturation, contrast, hue, sharpness.
    int32_t m_brightness = -1, m_saturation = -1, m_contrast = -1, m_hue = -1, m_sharpness = -1;
    // Encoder settings.
    int32_t m_frameRate = -1, m_gop = 60, m_qualityRange = 1, m_width = 640, m_height = 480,
            m_standard = kStandardH264, m_audioFrequency = 0, m_bitratePercentage = 0, m_bitrate = 0;
    RavikIpStreamSettings m_streamSettings{"StreamSettings"};
    // Capability values.
    int32_t m_minFrameRate = 1, m_maxFrameRate = 30, m_minStandard = kStandardMjpeg,
            m_maxStandard = kStandardH264, m_motionSensitivity = 50, m_wdr = -1;
    // The sensitivity the server last sent to the camera; 0 for none.
    int32_t m_requestedSensitivity = 0;
    std::vector<uint8_t> m_motionMask;
    // The server's mask, taken before the camera's firmware was known; sent with its motion reply.
    std::vector<uint8_t> m_waitingMask;
    std::vector<std::string> m_resolutionNames;
    // Action -> end time (ptypes milliseconds; -1 for none).
    std::map<int32_t, int64_t> m_recordRequests;
    int32_t m_privacy[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Which saved values are held: a saved 0 is a picture edge.
    std::array<bool, 4> m_privacySaved{};
    std::unique_ptr<SocketActivityMonitor> m_activity;
    // Indexed by EStoredElement.
    // Shared with the descriptions that print them, so replaced and never changed.
    std::array<std::shared_ptr<const TiXmlElement>, 4> m_storedElements = DefaultStoredElements();
    static std::array<std::shared_ptr<const TiXmlElement>, 4> DefaultStoredElements();
};
