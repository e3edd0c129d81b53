// The connect-time requests and their reply handlers.
#include <algorithm>

#include "device/Context.h"
#include "device/Device.h"
#include "device/Discovery.h"
#include "device/Input.h"

CgiReplyHandler CDevice::Handler(void (CDevice::*member)(CgiReplyMap&))
{
    return [this, member](CgiReplyMap& reply) { (this->*member)(reply); };
}

CgiReplyHandler CDevice::ToInputs(void (CInput::*member)(CgiReplyMap&))
{
    return [this, member](CgiReplyMap& reply) {
        for (auto& input : m_inputs) ((*input).*member)(reply);
    };
}

void CDevice::ApplyInputsResult(const std::function<bool(CInput&)>& call, bool orInInitialPhase)
{
    // Each input's result replaces the one before; without an input nothing changes.
    if (m_inputs.empty()) return;
    bool result = false;
    for (auto& input : m_inputs) result = call(*input);
    if (orInInitialPhase || !m_initialPhase) m_changed = m_changed || result;
}

CgiReplyHandler CDevice::ForInputs(bool (CInput::*member)(CgiReplyMap&), bool orInInitialPhase)
{
    return [this, member, orInInitialPhase](CgiReplyMap& reply) {
        ApplyInputsResult([&](CInput& input) { return (input.*member)(reply); }, orInInitialPhase);
    };
}

void CDevice::QueueConnectRequests()
{
    GetDeviceInfo();
    SendConfigRequest("magicBox.cgi?action=getSoftwareVersion", Handler(&CDevice::OnSoftwareVersion),
                      "GetSoftwareVersion", true);
    SendConfigRequest("magicBox.cgi?action=getVendor", Handler(&CDevice::OnVendor), "GetVendor", true);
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
    GetNumberOfInputTriggers();
    GetNumberOfOutputAlarms();
    GetMotionDetectionConfiguration();
    GetImageSettings();
}

void CDevice::GetDeviceInfo()
{
    SendConfigRequest("magicBox.cgi?action=getDeviceType", Handler(&CDevice::OnDeviceInfo), "GetDeviceInfo", true);
}

void CDevice::GetRTSPConfiguration()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=RTSP", ToInputs(&CInput::ParseRTSPConfiguration),
                      "GetRTSPConfiguration", true);
    SendConfigRequest("configManager.cgi?action=getConfig&name=Network", Handler(&CDevice::OnNetworkConfiguration),
                      "GetNetworkConfiguration", true);
}

void CDevice::GetVideoStandard()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=VideoStandard", Handler(&CDevice::OnVideoStandard),
                      "GetVideoStandard", true);
}

void CDevice::GetVideoCaps()
{
    SendConfigRequest("devVideoInput.cgi?action=getCaps&channel=0", Handler(&CDevice::OnCaps), "GetVideoCaps", true);
}

void CDevice::GetPTZConfiguration()
{
    SendConfigRequest("ptz.cgi?action=getCurrentProtocolCaps&channel=0", Handler(&CDevice::OnPTZConfiguration),
                      "GetPTZConfiguration", false);
}

void CDevice::GetNTPConfiguration()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=NTP", Handler(&CDevice::ParseNTPConfiguration),
                      "GetNTPConfiguration", true);
}

void CDevice::GetNumberOfSecondaryStreams()
{
    SendConfigRequest("magicBox.cgi?action=getProductDefinition&name=MaxExtraStream",
                      ToInputs(&CInput::ParseNumberOfSecondaryStreams), "GetNumberOfSecondaryStreams", true);
}

void CDevice::GetEncodeConfigurationAndCaps()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=Encode",
                      ForInputs(&CInput::ParseEncodeConfiguration, false), "GetEncodeConfigurationAndCaps", true);
    SendConfigRequest("encode.cgi?action=getConfigCaps", Handler(&CDevice::OnCaps), "GetConfigCaps", true);
}

void CDevice::GetVideoAdjustments()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=VideoColor",
                      ForInputs(&CInput::ParseVideoAdjustments, false), "GetVideoAdjustments", true);
}

void CDevice::GetNumberOfInputTriggers()
{
    SendConfigRequest("alarm.cgi?action=getInSlots", Handler(&CDevice::OnNumberOfInputTriggers),
                      "GetNumberOfInputTriggers", true);
}

void CDevice::GetNumberOfOutputAlarms()
{
    SendConfigRequest("alarm.cgi?action=getOutSlots", Handler(&CDevice::OnNumberOfOutputAlarms),
                      "GetNumberOfOutputAlarms", true);
}

void CDevice::GetMotionDetectionConfiguration()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=MotionDetect",
                      ForInputs(&CInput::ParseMotionDetectionConfiguration, true), "GetMotionDetectionConfiguration",
                      true);
}

void CDevice::GetImageSettings()
{
    if (m_ptzSupported)
        GetPTZVideoInRotate();
    else
        GetVideoInOptions();
    GetPrivacyMaskConfiguration();
    GetVideoInExposure();
}

void CDevice::GetPTZVideoInRotate()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=VideoInRotate",
                      ForInputs(&CInput::ParsePTZVideoInRotate, false), "GetPTZVideoInRotate", true);
}

void CDevice::GetVideoInOptions()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=VideoInOptions",
                      ForInputs(&CInput::ParseVideoInOptions, false), "GetVideoInOptions", true);
}

void CDevice::GetPrivacyMaskConfiguration()
{
    SendConfigRequest(
        "configManager.cgi?action=getConfig&name=VideoWidget",
        [this](CgiReplyMap& reply) {
            bool initialPhase = m_initialPhase;
            ApplyInputsResult(
                [&](CInput& input) { return input.ParsePrivacyMaskConfiguration(reply, initialPhase); }, true);
        },
        "GetPrivacyMaskConfiguration", false);
}

void CDevice::GetVideoInExposure()
{
    SendConfigRequest("configManager.cgi?action=getConfig&name=VideoInExposure",
                      ForInputs(&CInput::ParseVideoInExposure, false), "GetVideoInExposure", true);
}

void CDevice::OnVideoSharpness(CgiReplyMap& reply) { ForInputs(&CInput::ParseVideoSharpness, false)(reply); }

void CDevice::OnDeviceInfo(CgiReplyMap& reply)
{
    const std::string* type = CgiValue(reply, "type");
    if (type == nullptr) return;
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
    if (const std::string* address = CgiValue(reply, "table.Network.eth0.PhysicalAddress")) m_serial = *address;
}

void CDevice::OnVideoStandard(CgiReplyMap& reply)
{
    const std::string* standard = CgiValue(reply, "table.VideoStandard");
    if (standard == nullptr) return;
    bool pal = standard->find("PAL") != std::string::npos;
    for (auto& input : m_inputs) input->SetPal(pal);
}

void CDevice::OnCaps(CgiReplyMap& reply)
{
    PrefixCapsKeys(reply);
    ForInputs(&CInput::ParseConfigCaps, false)(reply);
}

void CDevice::OnPTZConfiguration(CgiReplyMap& reply)
{
    m_ptzSupported = true;
    auto presetMax = CgiIntValue(reply, "caps.PresetMax");
    if (!presetMax) return;
    m_presetMaximum = BoundPresetCount(*presetMax);
    for (int number = 0; number < m_videoInputs; ++number)
        if (CInput* input = GetOrCreateInput(number)) input->tourList.resize(static_cast<size_t>(m_presetMaximum), 0);
}

void CDevice::OnVendor(CgiReplyMap& reply)
{
    const std::string* vendor = CgiValue(reply, "vendor");
    if (vendor == nullptr) return;
    std::optional<std::string> brand = IdentifyBrand(*vendor);
    if (!brand) return;
    m_oem = *brand;
    for (auto& input : m_inputs) input->SetModelAndVendor(m_name, m_oem);
}
