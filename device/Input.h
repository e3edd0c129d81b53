// One camera video input: its stream contexts (0 the main stream, 1 and 2 the extra streams),
// its PTZ state, and the device calls it passes on to its streams.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/CgiReply.h"
#include "device/PtzCommand.h"
#include "device/PtzState.h"
#include "ipcam/DeviceCredentials.h"
#include "ipcam/DeviceEndpoint.h"
#include "platform/io/DescriptorSet.h"

class CContext;
class CDevice;
class CEvent;
class TiXmlElement;
namespace ipcam {
class XmlNode;
}

class CInput {
public:
    static constexpr int kMaxStreams = 3;

    CInput(CDevice& device, int32_t number);
    ~CInput();
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;

    int32_t Number() const { return m_number; }
    // Null for an index above 2; otherwise the stream, made when absent.
    CContext* GetContext(uint32_t index);
    const std::vector<std::unique_ptr<CContext>>& Contexts() const { return m_streams; }
    void DeleteContexts();

    // Passed on to every stream.
    void ParseRTSPConfiguration(CgiReplyMap& reply);
    void SetPal(bool pal);
    bool ParseConfigCaps(CgiReplyMap& reply);
    bool ParseEncodeConfiguration(CgiReplyMap& reply);
    void SetModelAndVendor(const std::string& model, const std::string& vendor);
    void SetConnectionInfo(const std::string& host, const std::string& username, const std::string& password);
    void SetRtspPort(int32_t port);
    void StartStreams(const ipcam::SDeviceEndpoint& endpoint, const ipcam::SDeviceCredentials& credentials);
    void StopStreams(bool clearAddress);
    void SetDeviceEnabled(bool enabled);

    // Passed on to the main stream.
    bool ConfigureVideoInput(TiXmlElement* element, int fromFile, bool ptzSupported, bool& startAfterPending);
    bool ConfigureAudioInput(TiXmlElement* element);
    bool ConfigureChannel(TiXmlElement* element, int fromFile, bool& startAfterPending);
    bool ConfigureAudioChannel(TiXmlElement* element, int fromFile);
    void DescribeVideoInput(ipcam::XmlNode* video);
    void DescribeEncoder(ipcam::XmlNode* codec);
    void DescribeAudioInput(ipcam::XmlNode* device);
    bool ParsePrivacyMaskConfiguration(CgiReplyMap& reply, bool initialPhase);
    bool ParseVideoInExposure(CgiReplyMap& reply);
    bool ParsePTZVideoInRotate(CgiReplyMap& reply);
    bool ParseVideoInOptions(CgiReplyMap& reply);
    bool ParseVideoAdjustments(CgiReplyMap& reply);
    bool ParseVideoSharpness(CgiReplyMap& reply);

    // Passed on to the stream given, made when absent.
    bool ConfigureContext(TiXmlElement* element, int fromFile, uint32_t stream, bool& startAfterPending);
    void SetRecordRequest(TiXmlElement* element, uint32_t stream);
    // Every extra stream.
    void DescribeContexts(ipcam::XmlNode* device);

    // Own work.
    int FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except);
    bool Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except, CEvent* events);
    void ApplyMotionEvents(CEvent& events);
    void ParseNumberOfSecondaryStreams(CgiReplyMap& reply);
    bool ParseMotionDetectionConfiguration(CgiReplyMap& reply);
    // The camera refused a frame-rate change: lowers every stream above the frame rate in one
    // request, once; a refusal of that is logged, and the next refusal is retried again.
    void SetFrameRate(int32_t frameRate);
    void OnFrameRateSet();
    void AppendFrameRate(const CContext& stream, std::string& query, int32_t frameRate) const;

    bool MotionDetectionEnabled() const { return m_motionDetectionEnabled; }
    bool MotionState() const { return m_motionState; }
    bool Pal() const { return m_pal; }
    int32_t ExtraStreams() const { return m_extraStreams; }

    // PTZ state.
    uint8_t tourEnabled = 0;
    int32_t tourDwell = 0;
    int32_t tourIdle = 0;
    std::vector<int32_t> tourList;
    int32_t tourPosition = 0;
    int64_t lastTourStep = 0;
    SPtzActivity ptz;
    std::map<int32_t, AlarmPresetEntry> alarmPresets;
    std::map<int32_t, std::string> presetNames;
    int32_t requestedSpeeds[kPtzAxes] = {0, 0, 0};
    int32_t sentSpeeds[kPtzAxes] = {0, 0, 0};
    // The move command for the speeds on this input's channel; keeps its code for the next stop.
    std::string BuildPtzMoveCommand(const int32_t speeds[kPtzAxes]);
    const std::string& LastPtzCode() const { return m_lastPtzCode; }

private:
    CContext* MainStream() { return GetContext(0); }

    CDevice& m_device;
    std::vector<std::unique_ptr<CContext>> m_streams;
    bool m_deviceEnabled = false;
    bool m_motionState = false;
    bool m_motionDetectionEnabled = false;
    bool m_pal = false;
    int32_t m_number;
    int32_t m_extraStreams = 0;
    bool m_frameRateRetryArmed = true;
    std::string m_lastPtzCode;
};
