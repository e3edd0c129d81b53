// The connect-time requests and their reply handlers.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "device/CgiValues.h"
#include "device/Context.h"
#include "device/Device.h"
#include "device/Input.h"

// Queues the camera's read requests and turns their replies into device and input state. A static
// table ties each tag to a path, a handler and a failure rule; the small Get functions pick rows
// by tag through QueueDiscovery, which binds the handler to this device. Replies go either to a
// CDevice method or to all inputs, and in the second case the parser's result may also mark the
// device as changed. Some replies feed later ones, so the order of queueing matters: the device
// type is stored as the name before the vendor reply hands it to the inputs.
CgiReplyHandler CDevice::Handler(void (CDevice::*member)(CgiReplyMap&))
{
    return [this, member](CgiReplyMap& reply) { (this->*member)(reply); };
}

CgiReplyHandler CDevice::ToInputs(void (CInput::*member)(CgiReplyMap&))
{
    // The inputs are walked when the reply arrives, so ones created after queueing are included.
    // Nothing here touches m_changed.
    return [this, member](CgiReplyMap& reply) {
        for (auto& input : m_inputs) ((*input).*member)(reply);
    };
}

void CDevice::ApplyInputsResult(const std::function<bool(CInput&)>& call, bool orInInitialPhase)
{
    // Each input's result replaces the one before; without an input nothing changes.
    if (m_inputs.empty()) return;
    bool result = false;
    // The parser runs for all inputs even when its result is then ignored, because parsing also
    // updates the input.
    for (auto& input : m_inputs) result = call(*input);
    // In the initial phase results are dropped unless orInInitialPhase is set. The flag can go
    // from false to true here but not back; clearing it is left to others.
    if (orInInitialPhase || !m_initialPhase) m_changed = m_changed || result;
}

CgiReplyHandler CDevice::ForInputs(bool (CInput::*member)(CgiReplyMap&), bool orInInitialPhase)
{
    // m_initialPhase is tested when the reply is handled, not when the request is queued. The
    // inner lambda can borrow reply by reference because it is called before ApplyInputsResult
    // returns.
    return [this, member, orInInitialPhase](CgiReplyMap& reply) {
        ApplyInputsResult([&](CInput& input) { return (input.*member)(reply); }, orInInitialPhase);
    };
}

// The camera's read requests by tag: path, reply handler and whether a failure restarts the
// connect-time list. A named request function queues its rows by tag.
struct CDevice::SDiscoveryRequest {
    const char* tag;
    const char* path;
    // A plain function pointer that builds the handler for a given device. The table is shared by
    // all devices, so a row cannot hold a handler already bound to one of them.
    CgiReplyHandler (*handler)(CDevice& device);
    bool required;
};

const std::vector<CDevice::SDiscoveryRequest>& CDevice::DiscoveryRequests()
{
    using D = CDevice;
    // Built on first use and then shared. The order of rows does not decide the order of requests;
    // the calls to QueueDiscovery do. PTZ and privacy mask are the two rows whose failure is
    // skipped instead of restarting the list.
    static const std::vector<SDiscoveryRequest> requests = {
        {"GetDeviceInfo", "magicBox.cgi?action=getDeviceType",
         [](D& d) { return d.Handler(&D::OnDeviceInfo); }, true},
        {"GetSoftwareVersion", "magicBox.cgi?action=getSoftwareVersion",
         [](D& d) { return d.Handler(&D::OnSoftwareVersion); }, true},
        {"GetVendor", "magicBox.cgi?action=getVendor",
         [](D& d) { return d.Handler(&D::OnVendor); }, true},
        {"GetRTSPConfiguration", "configManager.cgi?action=getConfig&name=RTSP",
         [](D& d) { return d.ToInputs(&CInput::ParseRTSPConfiguration); }, true},
        {"GetNetworkConfiguration", "configManager.cgi?action=getConfig&name=Network",
         [](D& d) { return d.Handler(&D::OnNetworkConfiguration); }, true},
        {"GetVideoStandard", "configManager.cgi?action=getConfig&name=VideoStandard",
         [](D& d) { return d.Handler(&D::OnVideoStandard); }, true},
        {"GetVideoCaps", "devVideoInput.cgi?action=getCaps&channel=0",
         [](D& d) { return d.Handler(&D::OnCaps); }, true},
        {"GetPTZConfiguration", "ptz.cgi?action=getCurrentProtocolCaps&channel=0",
         [](D& d) { return d.Handler(&D::OnPTZConfiguration); }, false},
        {"GetNTPConfiguration", "configManager.cgi?action=getConfig&name=NTP",
         [](D& d) { return d.Handler(&D::ParseNTPConfiguration); }, true},
        {"GetNumberOfSecondaryStreams", "magicBox.cgi?action=getProductDefinition&name=MaxExtraStream",
         [](D& d) { return d.ToInputs(&CInput::ParseNumberOfSecondaryStreams); }, true},
        {"GetEncodeConfigurationAndCaps", "configManager.cgi?action=getConfig&name=Encode",
         [](D& d) { return d.ForInputs(&CInput::ParseEncodeConfiguration, false); }, true},
        {"GetConfigCaps", "encode.cgi?action=getConfigCaps",
         [](D& d) { return d.Handler(&D::OnCaps); }, true},
        {"GetVideoAdjustments", "configManager.cgi?action=getConfig&name=VideoColor",
         [](D& d) { return d.ForInputs(&CInput::ParseVideoAdjustments, false); }, true},
        {"GetNumberOfInputTriggers", "alarm.cgi?action=getInSlots",
         [](D& d) { return d.Handler(&D::OnNumberOfInputTriggers); }, true},
        {"GetNumberOfOutputAlarms", "alarm.cgi?action=getOutSlots",
         [](D& d) { return d.Handler(&D::OnNumberOfOutputAlarms); }, true},
        {"GetMotionDetectionConfiguration", "configManager.cgi?action=getConfig&name=MotionDetect",
         [](D& d) { return d.ForInputs(&CInput::ParseMotionDetectionConfiguration, true); }, true},
        {"GetPTZVideoInRotate", "configManager.cgi?action=getConfig&name=VideoInRotate",
         [](D& d) { return d.ForInputs(&CInput::ParsePTZVideoInRotate, false); }, true},
        {"GetVideoInOptions", "configManager.cgi?action=getConfig&name=VideoInOptions",
         [](D& d) { return d.ForInputs(&CInput::ParseVideoInOptions, false); }, true},
        {"GetPrivacyMaskConfiguration", "configManager.cgi?action=getConfig&name=VideoWidget",
         [](D& d) { return d.PrivacyMaskHandler(); }, false},
        {"GetVideoInExposure", "configManager.cgi?action=getConfig&name=VideoInExposure",
         [](D& d) { return d.ForInputs(&CInput::ParseVideoInExposure, false); }, true},
        {"InputTriggerState", "alarm.cgi?action=getInStates",
         [](D& d) { return d.Handler(&D::OnInputTriggerState); }, true},
        {"GetInputTriggerConfig", "configManager.cgi?action=getConfig&name=Alarm",
         [](D& d) { return d.Handler(&D::ParseInputTriggerEnabledState); }, true},
        {"GetOutputAlarmConfig", "alarm.cgi?action=getOutStates",
         [](D& d) { return d.Handler(&D::OnOutputAlarmState); }, true},
    };
    return requests;
}

void CDevice::QueueDiscovery(const char* tag)
{
    const auto& requests = DiscoveryRequests();
    // Tags are compared by content, since the caller's literal need not share its address with the
    // one in the table.
    auto row = std::find_if(requests.begin(), requests.end(),
                            [tag](const SDiscoveryRequest& request) { return std::strcmp(request.tag, tag) == 0; });
    // An unknown tag is a programming error, so it throws instead of leaving a request out
    // silently. Tags need not match function names: GetInputTriggerState uses "InputTriggerState".
    if (row == requests.end()) throw std::logic_error(std::string(tag) + " is no discovery request.");
    SendConfigRequest(row->path, row->handler(*this), row->tag, row->required);
}

// Separate from ForInputs because this parser also takes the phase as an argument. Its result
// counts in the initial phase too.
CgiReplyHandler CDevice::PrivacyMaskHandler()
{
    return [this](CgiReplyMap& reply) {
        bool initialPhase = m_initialPhase;
        ApplyInputsResult([&](CInput& input) { return input.ParsePrivacyMaskConfiguration(reply, initialPhase); },
                          true);
    };
}

void CDevice::QueueConnectRequests()
{
    // Has to precede GetVendor: OnVendor passes m_name, which this reply fills in, on to the
    // inputs.
    GetDeviceInfo();
    QueueDiscovery("GetSoftwareVersion");
    QueueDiscovery("GetVendor");
    QueueCapabilityRequests();
}

void CDevice::QueueCapabilityRequests()
{
    GetRTSPConfiguration();
    GetVideoStandard();
    GetVideoCaps();
    GetPTZConfiguration();
    GetNTPConfiguration();
    GetNumberOfSecondaryStreams();
    GetEncodeConfigurationAndCaps();
    GetVideoAdjustments();
    // The replies to this and the next request queue further ones for the current states when
    // m_addStateRequests is set and the count is not zero.
    GetNumberOfInputTriggers();
    GetNumberOfOutputAlarms();
    GetMotionDetectionConfiguration();
    GetImageSettings();
}

void CDevice::GetImageSettings()
{
    // Decided at the time of the call, from what an earlier PTZ reply or the Device document has
    // set.
    if (m_ptzSupported)
        GetPTZVideoInRotate();
    else
        GetVideoInOptions();
    GetPrivacyMaskConfiguration();
    GetVideoInExposure();
}

void CDevice::GetDeviceInfo() { QueueDiscovery("GetDeviceInfo"); }
void CDevice::GetRTSPConfiguration()
{
    QueueDiscovery("GetRTSPConfiguration");
    // This reply supplies the serial; the RTSP reply goes to the inputs.
    QueueDiscovery("GetNetworkConfiguration");
}
void CDevice::GetVideoStandard() { QueueDiscovery("GetVideoStandard"); }
void CDevice::GetVideoCaps() { QueueDiscovery("GetVideoCaps"); }
void CDevice::GetPTZConfiguration() { QueueDiscovery("GetPTZConfiguration"); }
void CDevice::GetNTPConfiguration() { QueueDiscovery("GetNTPConfiguration"); }
void CDevice::GetNumberOfSecondaryStreams() { QueueDiscovery("GetNumberOfSecondaryStreams"); }
void CDevice::GetEncodeConfigurationAndCaps()
{
    QueueDiscovery("GetEncodeConfigurationAndCaps");
    QueueDiscovery("GetConfigCaps");
}
void CDevice::GetVideoAdjustments() { QueueDiscovery("GetVideoAdjustments"); }
void CDevice::GetNumberOfInputTriggers() { QueueDiscovery("GetNumberOfInputTriggers"); }
void CDevice::GetNumberOfOutputAlarms() { QueueDiscovery("GetNumberOfOutputAlarms"); }
void CDevice::GetMotionDetectionConfiguration() { QueueDiscovery("GetMotionDetectionConfiguration"); }
void CDevice::GetPTZVideoInRotate() { QueueDiscovery("GetPTZVideoInRotate"); }
void CDevice::GetVideoInOptions() { QueueDiscovery("GetVideoInOptions"); }
void CDevice::GetPrivacyMaskConfiguration() { QueueDiscovery("GetPrivacyMaskConfiguration"); }
void CDevice::GetVideoInExposure() { QueueDiscovery("GetVideoInExposure"); }

// Runs the handler at once on a reply already at hand, with the same rule that changes in the
// initial phase are not counted.
void CDevice::OnVideoSharpness(CgiReplyMap& reply) { ForInputs(&CInput::ParseVideoSharpness, false)(reply); }

void CDevice::OnDeviceInfo(CgiReplyMap& reply)
{
    const std::string* type = CgiValue(reply, "type");
    if (type == nullptr) return;
    // A camera that redirected a plain HTTP request is switched to automatic mode. This happens
    // before the name is stored and just for a reply that carries a type.
    if (m_connection && m_connection->WasRedirected() && m_endpoint.kind == ipcam::kHttpModeHttp)
        m_endpoint.kind = ipcam::kHttpModeAuto;
    m_name = *type;
}

void CDevice::OnSoftwareVersion(CgiReplyMap& reply)
{
    if (const std::string* version = CgiValue(reply, "version")) m_firmware = *version;
}

void CDevice::OnNetworkConfiguration(CgiReplyMap& reply)
{
    // The hardware address of eth0 serves as the serial number; without it the earlier serial
    // stays.
    if (const std::string* address = CgiValue(reply, "table.Network.eth0.PhysicalAddress")) m_serial = *address;
}

void CDevice::OnVideoStandard(CgiReplyMap& reply)
{
    const std::string* standard = CgiValue(reply, "table.VideoStandard");
    if (standard == nullptr) return;
    // Any standard whose text lacks "PAL" is treated as not PAL; a reply without the key changes
    // nothing.
    bool pal = standard->find("PAL") != std::string::npos;
    for (auto& input : m_inputs) input->SetPal(pal);
}

void CDevice::OnCaps(CgiReplyMap& reply)
{
    // Must run before the parser, which reads the same map. Both capability requests, GetVideoCaps
    // and GetConfigCaps, come through here and share ParseConfigCaps.
    PrefixCapsKeys(reply);
    ForInputs(&CInput::ParseConfigCaps, false)(reply);
}

void CDevice::OnPTZConfiguration(CgiReplyMap& reply)
{
    // Getting this reply at all counts as PTZ support, even when it names no preset maximum. The
    // request is optional in the table, so a camera that fails it does not restart the list.
    m_ptzSupported = true;
    auto presetMax = CgiIntValue(reply, "caps.PresetMax");
    if (!presetMax) return;
    m_presetMaximum = BoundPresetCount(*presetMax);
    // Resizing keeps the existing tour entries and fills new slots with 0: a list of 3 with a
    // maximum of 8 gains five zeros, while a smaller maximum cuts the tail.
    for (int number = 0; number < m_videoInputs; ++number)
        if (CInput* input = GetOrCreateInput(number)) input->tourList.resize(static_cast<size_t>(m_presetMaximum), 0);
}

void CDevice::OnVendor(CgiReplyMap& reply)
{
    const std::string* vendor = CgiValue(reply, "vendor");
    if (vendor == nullptr) return;
    std::optional<std::string> brand = IdentifyBrand(*vendor);
    // An unrecognised vendor keeps the OEM already held, for example one from the Device document,
    // and the inputs are not told again.
    if (!brand) return;
    m_oem = *brand;
    for (auto& input : m_inputs) input->SetModelAndVendor(m_name, m_oem);
}
