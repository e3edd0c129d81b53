/*
 * Turns the events of a camera connection into log lines and status documents, and holds back
 * documents that would repeat what was already reported. Each observer keeps the last state it
 * reported and compares a failure or a connection with it before sending anything, while failures
 * are logged every time. SetName wipes that memory along with the name, and the factory picks the
 * observer by its kind.
 */
#include "ipcam/ChannelObserver.h"

#include <stdexcept>

#include "ipcam/HostStatus.h"
#include "plugin/HostMessages.h"

namespace ipcam {

namespace {

const char* SchemeName(int scheme) { return scheme == 1 ? "http" : "https"; }

}  // namespace

void CConnectionStatusObserver::OnError(int scheme, const std::string& path, bool, unsigned short code,
                                        const char*, unsigned)
{
    ipPlugin::Log(LogWarn, "%s Network error %d from request %s using scheme %s.", m_name.c_str(), code,
                  path.c_str(), SchemeName(scheme));
    const int status = HostStatus::FromNetworkCode(code);
    // A run of failures that map to one status sends a single document.
    if (status == m_lastStatus) return;
    m_lastStatus = status;
    ipPlugin::ReportStatusCode(m_target, status);
    // Other statuses leave the connection counted as up, so the next OnConnected sends nothing.
    if (m_connected && status == HostStatus::NetworkError()) m_connected = false;
}

void CConnectionStatusObserver::OnConnected(int scheme, const std::string&)
{
    if (m_connected) return;
    m_connected = true;
    ipPlugin::Log(LogWarn, "%s Connected using %s.", m_name.c_str(), SchemeName(scheme));
    ipPlugin::ReportHttpStatus(m_target.device, scheme);
    // That document carries Status 0: the next failure differs from it and must be reported.
    m_lastStatus = HostStatus::Ok();
}

void CConnectionStatusObserver::SetName(const std::string& name)
{
    m_name = name;
    m_connected = false;
    m_lastStatus = -1;
}

void CConnectedStateObserver::OnError(int, const std::string&, bool, unsigned short code, const char*, unsigned)
{
    uint32_t level = LogWarn;
    // The first failure after a connection, or after SetName, is reported and logged as an error;
    // repeats are only warnings.
    if (m_state != kDisconnected) {
        m_state = kDisconnected;
        ipPlugin::ReportConnectionState(m_target, HostStatus::FromNetworkCode(code), 0);
        level = LogError;
    }
    ipPlugin::Log(level, "%s - network communication error %d in the metadata stream", m_name.c_str(), code);
}

void CConnectedStateObserver::OnConnected(int, const std::string&)
{
    if (m_state == kConnected) return;
    m_state = kConnected;
    ipPlugin::ReportConnectionState(m_target, HostStatus::Ok(), 1);
}

void CConnectedStateObserver::OnClosed()
{
    // After a failure, or before a first connection, there is no connected state to take back.
    if (m_state == kConnected) ipPlugin::ReportConnectionState(m_target, HostStatus::Ok(), 0);
}

void CConnectedStateObserver::Log(const char* text)
{
    ipPlugin::Log(LogWarn, "%s - %s", m_name.c_str(), text ? text : "");
}

void CConnectedStateObserver::SetName(const std::string& name)
{
    // This differs from both real states, so the first event is reported whichever way it goes.
    m_state = kUndetermined;
    m_name = name;
}

std::unique_ptr<IChannelObserver> CreateChannelObserver(const std::string& kind, int device)
{
    if (kind == "ConnectionStatus") return std::make_unique<CConnectionStatusObserver>(device);
    if (kind == "ConnectedState") return std::make_unique<CConnectedStateObserver>(device);
    throw std::invalid_argument(kind + " is an unknown channel observer.");
}

}  // namespace ipcam
