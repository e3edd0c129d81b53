// The stream's life: its live address, the retry gate that opens it, the per-pass triage of the
// session's last error, the no-data watchdog, and stopping.
#include <string>

#include "device/Context.h"
#include "device/Device.h"
#include "ipcam/HostStatus.h"
#include "platform/rtsp/ContentStreamUri.h"
#include "plugin/HostMessages.h"
#include "plugin/PluginInstance.h"
#include "plugin/StatusDocuments.h"

// Gives the stream its address and login; opening it is left to FdSet. A non-empty host means the
// address is already built, so a repeated call changes nothing. The method sets started to true or
// leaves it alone, so a caller can pass one flag through several streams.
void CContext::StartStream(const ipcam::SDeviceEndpoint& endpoint, const ipcam::SDeviceCredentials& credentials,
                           bool& started)
{
    if (!m_enabled || !m_deviceEnabled || !StreamUri().host_.empty() || m_rtspPort == 0) return;
    SetConnectionInfo(endpoint.address, credentials.username, credentials.password);
    BuildLiveStreamUrl(endpoint);
    started = true;
}

void CContext::BuildLiveStreamUrl(const ipcam::SDeviceEndpoint& endpoint)
{
    transport::ContentStreamFragmentUri& uri = StreamUri();
    std::string path = "cam/realmonitor?channel=" + std::to_string(InputNumber() + 1) +
                       "&subtype=" + std::to_string(StreamIndex());
    uri.scheme_ = "rtsp";
    uri.type_ = kUriTypeTcp;
    uri.transportOverride_ = false;
    // The camera address writes an IPv6 literal in brackets; the stream address keeps the bare host.
    uri.host_ = transport::BareHost(endpoint.address);
    // The camera address's "transport" option may choose UDP or the tunnel.
    uri.ParseOptions(endpoint.GetOptionsString());
    const auto port = static_cast<uint16_t>(m_rtspPort);
    uri.port_ = std::to_string(port);
    if (uri.IsTunnelled()) {
        path += "&unicast=true&proto=Onvif";
        uri.tunnelPort_ = port;
    }
    uri.path_ = path;
}

// With clearAddress false the host stays, and clearing m_opening lets FdSet open the stream again
// once the retry check allows it. With true the host is emptied, which closes that gate and lets
// StartStream build a new address; this happens only while both m_offered and m_deviceEnabled
// hold.
void CContext::StopStream(bool clearAddress)
{
    if (m_offered && m_deviceEnabled) {
        Stop();
        if (clearAddress) StreamUri().host_.clear();
    }
    if (m_connected) ReportConnection(false);
    m_activity->OnClose();
    if (clearAddress) m_activity->Reset();
    m_opening = false;
    if (!m_deviceEnabled) m_bitratePercentage = 0;
}

// Disabling keeps the address. When such a stream is enabled again, StartStream finds the host set
// and returns, and FdSet does the reopening.
void CContext::SetEnabled(bool enabled)
{
    const bool was = m_enabled;
    m_enabled = enabled;
    if (!enabled) {
        StopStream(false);
        return;
    }
    // Streams get their addresses when the device connects; one enabled later gets it now.
    if (!was && m_device.Enabled() && m_device.Connected() && !m_device.InitialPhase()) {
        bool started = false;
        StartStream(m_device.Endpoint(), m_device.Credentials(), started);
    }
}

int CContext::FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    // CheckRetry comes last, so it is asked only when the stream is otherwise ready. Open sets
    // m_opening, which keeps the next passes from opening it again.
    if (m_enabled && m_deviceEnabled && m_configured && !m_opening && !StreamUri().host_.empty() &&
        m_activity->CheckRetry(GetPluginInstance().GetSecondsPerConnect()))
        Open();
    return HolticRtspCommandHandler::FdSet(read, write, except);
}

void CContext::Open()
{
    ipPlugin::LogText(LogInfo, m_activity->DescribeOpenAttempt().c_str());
    m_opening = true;
    ipPlugin::Log(LogWarn, "Opening %s. Uri path: %s", m_name.c_str(), StreamUri().GetLogAddress().c_str());
    std::string timestamp;
    SetServerTimeMode(m_device.Endpoint().options.Find("timestamp", timestamp) == EndpointOptions::kFound &&
                      timestamp == "server");
    Start();
}

int CContext::Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    const int result = HolticRtspCommandHandler::Perform(read, write, except);
    RtspLastError& error = LastError();
    const int32_t code = error.code;
    const std::string text = std::move(error.text);
    error.Clear();
    if (IsStreamWarningCode(code)) {
        ipPlugin::Log(LogWarn, "(%s) %s: [%d] %s.", m_cameraHost.c_str(), m_name.c_str(), code, text.c_str());
    } else if (IsStreamFailureCode(code)) {
        ipPlugin::Log(LogError, "%s - Streaming Error detected", m_cameraHost.c_str());
        ipPlugin::ReportStatusCode(Target(), HostStatus::StreamingError());
        StopStream(false);
    }
    if (TakeMediaWhileDropping()) m_activity->OnData();
    if (m_opening && !m_activity->CheckInactivity(kInactivitySeconds)) {
        StopStream(false);
        ipPlugin::Log(LogError, "%s - RTSP Connection timeout detected. Attempting to reconnect", m_name.c_str());
        ipPlugin::ReportStatusCode(Target(), HostStatus::Disconnected());
    }
    return result;
}

StatusTarget CContext::Target() const
{
    return StatusTarget{StatusTarget::ContextChannel, DeviceNumber(), InputNumber(), StreamIndex()};
}
