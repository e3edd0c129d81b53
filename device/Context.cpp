#include "device/Context.h"

#include <tinyxml.h>

#include "device/Device.h"
#include "device/Discovery.h"
#include "device/Input.h"
#include "plugin/PluginInstance.h"

CContext::CContext(CDevice& device, int32_t input, int32_t stream, CInput& owner)
    : m_deviceNumber(device.Number()),
      m_input(input),
      m_stream(stream),
      m_device(device),
      m_owner(owner),
      m_configured(stream == 0),
      m_name("Input " + std::to_string(input + 1)),
      m_activity(std::make_unique<SocketActivityMonitor>(qmServerShared::CreateBackOffRetry(), "Media"))
{
    m_activity->Reset();
}

CContext::~CContext() { StopStream(true); }

void CContext::SetConnectionInfo(const std::string& host, const std::string& username, const std::string& password)
{
    m_cameraHost = host;
    m_streamUser = username;
    m_streamPassword = password;
}

void CContext::SetModelAndVendor(const std::string& model, const std::string& vendor)
{
    m_model = model;
    m_vendor = vendor;
}

void CContext::SetRtspPort(int32_t port)
{
    m_rtspPort = port;
    m_streamHost.clear();
}

void CContext::ParseRTSPConfiguration(CgiReplyMap& reply)
{
    if (auto port = CgiIntValue(reply, "table.RTSP.Port")) m_rtspPort = *port;
    const std::string* enable = CgiValue(reply, "table.RTSP.Enable");
    if (enable != nullptr && enable->find("false") != std::string::npos)
        m_device.SendSetConfigRequest("configManager.cgi?action=setConfig&RTSP.Enable=true", m_device.ErrorLogger(),
                                      "EnableRTSP", {});
}

void CContext::StartStream(const ipcam::SDeviceEndpoint& endpoint, const ipcam::SDeviceCredentials& credentials,
                           bool& started)
{
    if (!m_enabled || !m_deviceEnabled || !m_streamHost.empty() || m_rtspPort == 0) return;
    SetConnectionInfo(endpoint.address, credentials.username, credentials.password);
    // The stream address; the RTSP session that opens it comes with the streaming work.
    m_streamHost = endpoint.address;
    started = true;
}

void CContext::StopStream(bool clearAddress)
{
    if (m_offered && m_deviceEnabled && clearAddress) m_streamHost.clear();
    m_activity->OnClose();
    if (clearAddress) m_activity->Reset();
    m_opening = false;
    if (!m_deviceEnabled) m_bitratePercentage = 0;
}

// Not yet: the RTSP session's descriptors and per-pass work come with the streaming work.
int CContext::FdSet(fd_set*, fd_set*, fd_set*) { return -1; }
bool CContext::Perform(fd_set*, fd_set*, fd_set*) { return false; }

// Not yet: the encoding, image, motion and privacy settings come with the stream-settings work.
bool CContext::ParseConfigCaps(CgiReplyMap&) { return false; }
bool CContext::ParseEncodeConfiguration(CgiReplyMap&) { return false; }
bool CContext::ParsePrivacyMaskConfiguration(CgiReplyMap&, bool) { return false; }
bool CContext::ParseVideoInExposure(CgiReplyMap&) { return false; }
bool CContext::ParsePTZVideoInRotate(CgiReplyMap&) { return false; }
bool CContext::ParseVideoInOptions(CgiReplyMap&) { return false; }
bool CContext::ParseVideoAdjustments(CgiReplyMap&) { return false; }
bool CContext::ParseVideoSharpness(CgiReplyMap&) { return false; }
bool CContext::ParseMotionDetectionConfiguration(CgiReplyMap&, bool) { return false; }
void CContext::SetMotionState(bool motion) { m_motionActive = motion; }
bool CContext::ConfigureVideoInput(TiXmlElement*, int, bool, bool&) { return false; }
bool CContext::ConfigureAudioInput(TiXmlElement*) { return false; }
bool CContext::ConfigureChannel(TiXmlElement*, int, bool&) { return false; }
bool CContext::ConfigureAudioChannel(TiXmlElement*, int) { return false; }
bool CContext::ConfigureContext(TiXmlElement*, int, bool&, bool&, bool&) { return false; }
void CContext::SetRecordRequest(TiXmlElement*) {}
// Audio is described once the camera's audio settings are read; until then there is none.
void CContext::DescribeAudioInput(TiXmlElement*) {}

uint32_t CContext::VideoAddress() const
{
    return (static_cast<uint32_t>(m_stream) << 28) | (static_cast<uint32_t>(m_input) & 0xFF) |
           ((static_cast<uint32_t>(m_deviceNumber) << 8) & 0xFFFF) | (GetPluginInstance().GetId() & 0xFF0000);
}

void CContext::DescribeVideoInput(TiXmlElement* video, bool)
{
    if (video == nullptr) return;
    auto* input = new TiXmlElement("Input");
    input->SetAttribute("Number", m_input);
    input->SetAttribute("Name", m_name);
    video->LinkEndChild(input);
}

void CContext::DescribeEncoder(TiXmlElement* codec)
{
    if (codec == nullptr) return;
    codec->SetAttribute("MinStandard", m_minStandard);
    codec->SetAttribute("MaxStandard", m_maxStandard);
    auto* framerate = new TiXmlElement("Framerate");
    framerate->SetAttribute("Min", m_minFrameRate);
    framerate->SetAttribute("Max", m_maxFrameRate);
    codec->LinkEndChild(framerate);

    auto* encoder = new TiXmlElement("Encoder");
    encoder->SetAttribute("Number", 0);
    encoder->SetAttribute("Running", m_connected ? 1 : 0);
    auto* channel = new TiXmlElement("Channel");
    channel->SetAttribute("Number", m_input);
    channel->SetAttribute("Enabled", m_enabled ? 1 : 0);
    channel->SetAttribute("Standard", m_standard);
    channel->SetAttribute("Width", m_width);
    channel->SetAttribute("Height", m_height);
    channel->SetAttribute("Framerate", m_frameRate);
    channel->SetAttribute("ID", static_cast<int>(VideoAddress()));
    encoder->LinkEndChild(channel);
    codec->LinkEndChild(encoder);
}

void CContext::DescribeContext(TiXmlElement* device, bool motionEnabled)
{
    if (device == nullptr || !m_offered) return;
    auto* context = new TiXmlElement("Context");
    context->SetAttribute("Number", m_stream);
    auto* video = new TiXmlElement("Video");
    auto* codec = new TiXmlElement("Codec");
    if (m_configured) DescribeVideoInput(video, motionEnabled);
    DescribeEncoder(codec);
    context->LinkEndChild(video);
    context->LinkEndChild(codec);
    device->LinkEndChild(context);
}
