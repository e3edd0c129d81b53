// What a stream context asks of its camera device: set requests and the read requests that
// follow them, the device's phase, and the address and login its stream uses. CDevice
// implements it.
#pragma once

#include <functional>
#include <string>

#include "ipcam/DeviceCredentials.h"
#include "ipcam/DeviceEndpoint.h"

class IStreamDevice {
public:
    using ErrorCallback = std::function<void(const std::string& tag)>;
    using SuccessCallback = std::function<void()>;

    virtual ~IStreamDevice() = default;

    // A set request; onError gets the tag of a refused one, onSuccess runs after an "OK".
    virtual void SendSetConfigRequest(const std::string& path, ErrorCallback onError, const std::string& tag,
                                      SuccessCallback onSuccess) = 0;
    // The error callback that logs a refused request.
    virtual const ErrorCallback& ErrorLogger() const = 0;
    // Read requests whose replies reach every input's contexts.
    virtual void GetEncodeConfigurationAndCaps() = 0;
    virtual void GetVideoAdjustments() = 0;
    virtual void GetMotionDetectionConfiguration() = 0;
    virtual void GetPrivacyMaskConfiguration() = 0;
    virtual void GetPTZVideoInRotate() = 0;
    virtual void GetVideoInOptions() = 0;
    virtual void GetVideoInExposure() = 0;

    virtual int Number() const = 0;
    virtual bool Enabled() const = 0;
    virtual bool Connected() const = 0;
    virtual bool InitialPhase() const = 0;
    // True once for a camera the server added; taking it clears it.
    virtual bool TakeCameraAdd() = 0;
    virtual const std::string& Address() const = 0;
    // The camera's firmware version text, as discovery read it.
    virtual const std::string& Firmware() const = 0;
    virtual const ipcam::SDeviceEndpoint& Endpoint() const = 0;
    virtual const ipcam::SDeviceCredentials& Credentials() const = 0;
};
