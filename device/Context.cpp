// Construction and connection data.
#include "device/Context.h"

#include <tinyxml.h>

#include "device/Device.h"
#include "device/CgiValues.h"
#include "device/Input.h"
#include "plugin/PluginInstance.h"

CContext::CContext(IStreamDevice& device, int32_t input, int32_t stream, CInput& owner)
    : HolticRtspCommandHandler(device.Number(), input, stream, nullptr),
      m_device(device),
      m_owner(owner),
      m_configured(stream == 0),
      m_name("Input " + std::to_string(input + 1)),
      m_activity(std::make_unique<SocketActivityMonitor>(qmServerShared::CreateBackOffRetry(), "Media"))
{
    m_activity->Reset();
    // An extra stream never sets up audio or metadata.
    if (stream != 0) {
        SetAudioExcluded(true);
        SetMetadataExcluded(true);
    }
}

CContext::~CContext() { StopStream(true); }

void CContext::SetConnectionInfo(const std::string& host, const std::string& username, const std::string& password)
{
    m_cameraHost = host;
    StreamUri().user_ = username;
    StreamUri().password_ = password;
}

void CContext::SetModelAndVendor(const std::string& model, const std::string& vendor)
{
    m_model = model;
    m_vendor = vendor;
}

void CContext::SetRtspPort(int32_t port)
{
    m_rtspPort = port;
    StreamUri().host_.clear();
}

void CContext::TakeRtspPortFrom(const CContext& other)
{
    m_reportedRtspPort = other.m_reportedRtspPort;
    m_rtspPort = other.m_rtspPort;
}

void CContext::ParseRTSPConfiguration(CgiReplyMap& reply)
{
    // A reply without a usable port keeps the one the camera reported before (554 at first), so
    // a rebuilt connection, which clears the port, streams again.
    auto port = CgiIntValue(reply, "table.RTSP.Port");
    if (port && *port > 0 && *port <= 0xFFFF)
        m_reportedRtspPort = *port;
    m_rtspPort = m_reportedRtspPort;
    const std::string* enable = CgiValue(reply, "table.RTSP.Enable");
    if (enable != nullptr && enable->find("false") != std::string::npos)
        m_device.SendSetConfigRequest("configManager.cgi?action=setConfig&RTSP.Enable=true", m_device.ErrorLogger(),
                                      "EnableRTSP", {});
}
