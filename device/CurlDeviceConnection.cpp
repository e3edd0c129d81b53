#include "device/DeviceConnection.h"

// Not yet: the connection over libcurl is built on the request runner, which is not here yet.
// Until then a device makes no connection and sends nothing.
std::unique_ptr<IDeviceConnection> CreateCurlDeviceConnection(const ipcam::SDeviceEndpoint&,
                                                              const ipcam::SDeviceCredentials&,
                                                              ipcam::IChannelObserver&)
{
    return nullptr;
}
