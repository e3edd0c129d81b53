// One camera: its connection to the camera's CGI interface, what the camera reported of itself,
// its video inputs, alarm inputs and relay outputs, and its parts of the server's documents.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/AlarmRecords.h"
#include "device/CgiReply.h"
#include "device/DeviceConnection.h"
#include "device/StreamDevice.h"
#include "ipcam/ChannelObserver.h"
#include "ipcam/DeviceCredentials.h"
#include "ipcam/DeviceEndpoint.h"
#include "plugin/IpDevice.h"

class CEvent;
class CInput;

class CDevice : public ipDevice, public IStreamDevice {
public:
    using IStreamDevice::ErrorCallback;
    using IStreamDevice::SuccessCallback;

    static constexpr int kMaxInputs = 4;

    explicit CDevice(int number, DeviceConnectionFactory connectionFactory = CreateCurlDeviceConnection);
    ~CDevice() override;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // ipDevice
    int FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;
    bool Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;
    void Tick(int64_t, uint16_t) override {}
    ipcam::XmlNode* Describe(ipcam::XmlNode* devices) override;
    bool Configure(TiXmlElement* device, int fromFile) override;
    void Command(TiXmlElement* device) override;
    void SetNTPAddress() override;
    void WriteCredentials(ipcam::XmlNode* device) override;

    // Requests. Read requests join the connect-time list while it is being built or run; every
    // other request goes to a pending list that runs once the runner is free.
    void SendConfigRequest(const std::string& path, CgiReplyHandler handler, const std::string& tag, bool required);
    void SendSetConfigRequest(const std::string& path, ErrorCallback onError, const std::string& tag,
                              SuccessCallback onSuccess) override;
    bool OnConfigReply(const char* body, unsigned length, const CgiReplyHandler& handler, const std::string& tag);
    bool OnSetConfigReply(const char* body, unsigned length, const ErrorCallback& onError,
                          const SuccessCallback& onSuccess, const std::string& tag);
    static std::string CgiPath(const std::string& path) { return ::CgiPath(path); }
    void LogErrorReply(const std::string& tag);
    const ErrorCallback& ErrorLogger() const override { return m_errorLogger; }
    void MarkChanged(CgiReplyMap&) { m_changed = true; }

    // Inputs: null above 3 (the number taken unsigned).
    CInput* GetOrCreateInput(int number);
    const std::vector<std::unique_ptr<CInput>>& Inputs() const { return m_inputs; }
    void StartInputStreams(CInput* input);
    void ApplyConnectionChange();
    void OnInitialRequestsDone(bool ok);
    void OnPendingRequestsDone(bool ok);

    // Connect-time discovery.
    void QueueConnectRequests();
    void QueueCapabilityRequests();
    void GetDeviceInfo();
    void GetRTSPConfiguration();
    void GetVideoStandard();
    void GetVideoCaps();
    void GetPTZConfiguration();
    void GetNTPConfiguration();
    void GetNumberOfSecondaryStreams();
    void GetEncodeConfigurationAndCaps() override;
    void GetVideoAdjustments() override;
    void GetNumberOfInputTriggers();
    void GetNumberOfOutputAlarms();
    void GetMotionDetectionConfiguration() override;
    void GetImageSettings();
    void GetPTZVideoInRotate() override;
    void GetVideoInOptions() override;
    void GetPrivacyMaskConfiguration() override;
    void GetVideoInExposure() override;

    void OnDeviceInfo(CgiReplyMap& reply);
    void OnSoftwareVersion(CgiReplyMap& reply);
    void OnVendor(CgiReplyMap& reply);
    void OnNetworkConfiguration(CgiReplyMap& reply);
    void OnVideoStandard(CgiReplyMap& reply);
    void OnCaps(CgiReplyMap& reply);
    void OnPTZConfiguration(CgiReplyMap& reply);
    void OnVideoSharpness(CgiReplyMap& reply);

    // Alarm inputs, relay outputs and NTP.
    void SetInputCount(int n);
    void SetOutputCount(int n);
    SAlarmInputRecord* GetInputRecord(int n);
    SRelayOutputRecord* GetOutputRecord(int n);
    void ReportInputState(int n);
    void GetInputTriggerState();
    void GetOutputAlarmConfig();
    // Drives the camera's relay of the output number to the value (the camera's Mode is its inverse).
    void UpdateOutputAlarm(int output, int value);
    void OnNumberOfInputTriggers(CgiReplyMap& reply);
    void OnNumberOfOutputAlarms(CgiReplyMap& reply);
    void OnInputTriggerState(CgiReplyMap& reply);
    void OnOutputAlarmState(CgiReplyMap& reply);
    void ParseInputTriggerEnabledState(CgiReplyMap& reply);
    void ParseNTPConfiguration(CgiReplyMap& reply);
    void DrainAlarmInputs();
    // A server command for relay output n: alarm not 0 makes it active until released; alarm 0
    // releases the hold of the action at the Unix time given.
    void OutputCommand(int n, int64_t time, int32_t action, int32_t alarm);
    // Releases at most one expired hold per active output; an output left without holds goes back
    // to its normal value.
    void ExpireOutputHolds(int64_t now);

    // PTZ. Server commands for an input; the timed work of each pass.
    void ApplyPtzCommand(CInput* input, const TiXmlElement& element);
    void ApplyPtzOpcode(CInput& input, int32_t opcode, int32_t parameter);
    bool CheckPTZ(CInput& input);
    bool CheckAlarmPreset(CInput& input, int64_t now);
    bool StepTour(CInput& input, int64_t now);
    void ExpireAlarmPresets(CInput& input, int64_t now);
    void SetPTZPreset(int32_t preset, uint32_t channel);
    void ClearPTZPreset(int32_t preset, uint32_t channel);
    void GotoPTZPreset(int32_t preset, uint32_t channel);

    // Unix seconds; tests put in their own clock.
    using Clock = std::function<int64_t()>;
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    int64_t Now() const { return m_clock(); }

    // The HttpConfig attribute of an element; 0 when absent.
    static int GetHttpConfig(const TiXmlElement* element);

    // State, for the stream contexts and for tests.
    int Number() const override { return m_number; }
    const std::string& Address() const override { return m_endpoint.address; }
    const ipcam::SDeviceEndpoint& Endpoint() const override { return m_endpoint; }
    const ipcam::SDeviceCredentials& Credentials() const override { return m_credentials; }
    bool InitialPhase() const override { return m_initialPhase; }
    // True once for a camera the server added (the camera-add bit of the configuration mode); the
    // bit is taken, and later configurations do not set it again.
    bool TakeCameraAdd() override;
    bool Enabled() const override { return m_enabled; }
    bool Connected() const override { return m_connection != nullptr; }
    bool HasEvents() const { return m_events != nullptr; }
    CEvent* Events() const { return m_events.get(); }
    bool Changed() const { return m_changed; }
    const std::string& Name() const { return m_name; }
    const std::string& Serial() const { return m_serial; }
    const std::string& Firmware() const override { return m_firmware; }
    const std::string& Oem() const { return m_oem; }
    bool PtzSupported() const { return m_ptzSupported; }
    int32_t PresetMaximum() const { return m_presetMaximum; }
    bool PtzEnabled() const { return m_ptzEnabled; }
    int32_t InputCount() const { return m_alarmInputs; }
    int32_t OutputCount() const { return m_relayOutputs; }
    int32_t VideoInputs() const { return m_videoInputs; }
    int32_t TimeZoneMode() const { return m_timeZoneMode; }
    const std::string& CameraNtpAddress() const { return m_cameraNtpAddress; }
    size_t InitialRequestCount() const { return m_initialList.size(); }
    size_t PendingRequestCount() const { return m_pendingList.size(); }

private:
    SCgiRequest MakeReadRequest(const std::string& path, CgiReplyHandler handler, const std::string& tag);
    // A read request that the server asked for: it runs once, after whatever is queued, and is
    // never kept for the next connection.
    void SendCommandRequest(const std::string& path, CgiReplyHandler handler, const std::string& tag);
    void RunPtzWork(int64_t now, bool idle);
    // Runs a list completion only while this device lives.
    std::function<void(bool)> Completion(void (CDevice::*member)(bool));
    bool RunningInitialList() const;
    // The device's own reply handlers, bound to it.
    CgiReplyHandler Handler(void (CDevice::*member)(CgiReplyMap&));
    // Hands the reply to every input; the last input's result counts.
    CgiReplyHandler ForInputs(bool (CInput::*member)(CgiReplyMap&), bool orInInitialPhase);
    CgiReplyHandler ToInputs(void (CInput::*member)(CgiReplyMap&));
    void ApplyInputsResult(const std::function<bool(CInput&)>& call, bool orInInitialPhase);
    CgiReplyHandler PrivacyMaskHandler();
    // The camera's read requests by tag; a tag not in the table throws std::logic_error.
    struct SDiscoveryRequest;
    static const std::vector<SDiscoveryRequest>& DiscoveryRequests();
    void QueueDiscovery(const char* tag);
    void AddPending(SCgiRequest request);
    void SubmitPending();
    void BuildConnection();
    void TearDownConnection();
    void Disable();
    void ConfigureTriggers(TiXmlElement* trigger, int fromFile, bool& changed);
    void ConfigurePtz(TiXmlElement* device, bool& changed);
    void DescribePtz(ipcam::XmlNode* device);
    std::string WantedNtpAddress();

    std::vector<std::unique_ptr<CInput>> m_inputs;
    std::array<std::unique_ptr<SAlarmInputRecord>, kMaxAlarmInputs> m_inputRecords;
    std::array<std::unique_ptr<SRelayOutputRecord>, kMaxRelayOutputs> m_outputRecords;
    std::unique_ptr<ipcam::IChannelObserver> m_connectedStateObserver;
    std::unique_ptr<CEvent> m_events;
    bool m_changed = false;
    bool m_initialPhase = true;
    bool m_connectionChanged = false;
    bool m_enabled = false;
    std::string m_name;
    std::string m_serial;
    std::string m_firmware;
    int32_t m_number;
    int32_t m_videoInputs = 1;
    int32_t m_audioInputs = 1;
    int32_t m_alarmInputs = 0;
    int32_t m_relayOutputs = 0;
    std::bitset<kMaxAlarmInputs> m_inputStates;
    std::string m_cameraNtpAddress;
    std::string m_wantedNtpAddress;
    std::string m_oem;
    int32_t m_presetMaximum = 1;
    bool m_ptzSupported = false;
    bool m_ptzEnabled = false;
    int32_t m_kindInUse = ipcam::kHttpModeHttp;
    ipcam::SDeviceEndpoint m_endpoint;
    ipcam::SDeviceCredentials m_credentials;
    std::unique_ptr<ipcam::IChannelObserver> m_connectionStatusObserver;
    // The connect-time requests, kept for the device's life and sent again from the first on
    // every new connection; and the requests waiting for the runner.
    std::vector<SCgiRequest> m_initialList;
    std::vector<SCgiRequest> m_pendingList;
    // Counts connections, so that a completion of an earlier one is recognised.
    uint32_t m_generation = 0;
    DeviceConnectionFactory m_connectionFactory;
    std::unique_ptr<IDeviceConnection> m_connection;
    bool m_addStateRequests = true;
    bool m_stateRequestsInputs = false;
    bool m_stateRequestsOutputs = false;
    bool m_startAfterPending = false;
    ErrorCallback m_errorLogger;
    int32_t m_timeZoneMode = 0;
    Clock m_clock;
    // Expires with the device, so that a completion scheduled before its deletion does nothing.
    std::shared_ptr<CDevice*> m_self;
};
