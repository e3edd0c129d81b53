// The device's control connection as the device uses it: lists of CGI GET requests run one after
// another by the request runner over the device's HTTP channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipcam/DeviceCredentials.h"
#include "ipcam/DeviceEndpoint.h"
#include "ipcam/ReconnectPolicy.h"

namespace ipcam {
class IChannelObserver;
}

struct SCgiRequest {
    std::string path;  // after the URL base: "cgi-bin/..."
    std::string tag;
    // A failed request with the flag set is skipped; without it the whole list starts again.
    bool continueOnFailure = true;
    // The reply body; true makes the manager send the device description again.
    std::function<bool(const char* data, unsigned size)> onReply;
};

class IDeviceConnection {
public:
    virtual ~IDeviceConnection() = default;
    // Runs the requests from the first; completion(true) once each was answered or skipped.
    // False when an earlier list still holds the runner: nothing is taken.
    virtual bool Submit(const std::vector<SCgiRequest>& requests, std::function<void(bool)> completion) = 0;
    // Adds a request at the end of the list last submitted, while the runner still holds it.
    virtual void Append(const SCgiRequest& request) = 0;
    virtual bool IsBusy() = 0;
    // Lets go of the running list without its completion.
    virtual void Stop() = 0;
    // 0 until a request succeeded, then 1 HTTP or 2 HTTPS.
    virtual int32_t ConnectedScheme() = 0;
    virtual bool WasRedirected() = 0;
    virtual std::string LocalAddress() = 0;
};

// Builds the HTTP channel, reconnect policy and request runner for an endpoint.
using DeviceConnectionFactory = std::function<std::unique_ptr<IDeviceConnection>(
    const ipcam::SDeviceEndpoint& endpoint, const ipcam::SDeviceCredentials& credentials,
    ipcam::IChannelObserver& observer)>;

// The device's reconnect policy: the default schedule on the identity's SecondsPerConnect.
ipcam::CReconnectPolicy DeviceReconnectPolicy();

// The connection over libcurl and the request runner.
std::unique_ptr<IDeviceConnection> CreateCurlDeviceConnection(const ipcam::SDeviceEndpoint& endpoint,
                                                              const ipcam::SDeviceCredentials& credentials,
                                                              ipcam::IChannelObserver& observer);
