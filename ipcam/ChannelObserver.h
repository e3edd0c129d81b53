// Observers of one HTTP connection to a camera: they turn failures, connections and notes into
// log lines and status documents for the whole device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/StatusDocuments.h"

namespace ipcam {

class IChannelObserver {
public:
    // scheme 1 is HTTP, anything else HTTPS. code: an HTTP status that was not accepted, a libcurl
    // code, or 103 for an event stream closed for inactivity.
    virtual void OnError(int scheme, const std::string& path, bool retry, unsigned short code,
                         const char* data = nullptr, unsigned length = 0) = 0;
    virtual void OnHeaders(const std::vector<std::string>& lines, const std::string& path, int flag) = 0;
    virtual void OnConnected(int scheme, const std::string& path) = 0;
    virtual void OnClosed() = 0;
    virtual void Log(const char* text) = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual ~IChannelObserver() = default;
};

// The device's control connection ("ConnectionStatus").
class CConnectionStatusObserver : public IChannelObserver {
public:
    explicit CConnectionStatusObserver(int device) { m_target.device = device; }
    void OnError(int scheme, const std::string& path, bool retry, unsigned short code, const char* data,
                 unsigned length) override;
    void OnHeaders(const std::vector<std::string>&, const std::string&, int) override {}
    void OnConnected(int scheme, const std::string& path) override;
    void OnClosed() override {}
    void Log(const char*) override {}
    void SetName(const std::string& name) override;

private:
    StatusTarget m_target;
    std::string m_name;
    int m_lastStatus = -1;
    bool m_connected = false;
};

// The device's event stream ("ConnectedState").
class CConnectedStateObserver : public IChannelObserver {
public:
    explicit CConnectedStateObserver(int device) { m_target.device = device; }
    void OnError(int scheme, const std::string& path, bool retry, unsigned short code, const char* data,
                 unsigned length) override;
    void OnHeaders(const std::vector<std::string>&, const std::string&, int) override {}
    void OnConnected(int scheme, const std::string& path) override;
    void OnClosed() override;
    void Log(const char* text) override;
    void SetName(const std::string& name) override;

private:
    enum State { kUndetermined = -1, kDisconnected = 0, kConnected = 1 };
    StatusTarget m_target;
    std::string m_name;
    int m_state = kUndetermined;
};

// "ConnectionStatus" or "ConnectedState", compared with case; any other kind throws
// std::invalid_argument.
std::unique_ptr<IChannelObserver> CreateChannelObserver(const std::string& kind, int device);

}  // namespace ipcam
