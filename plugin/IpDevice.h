// The interface the manager drives for every configured camera.
#pragma once

#include <cstdint>

#include "platform/io/DescriptorSet.h"

class TiXmlElement;
namespace ipcam {
class XmlNode;
}

// A device's configuration mode: 2 newly added by a server document, 0 restored from the saved
// file, bit 4 added while the camera-add settings are pending.
class ConfigMode {
public:
    int32_t GetConfigMode() const { return m_configMode; }
    void SetConfigMode(int32_t mode) { m_configMode = mode; }

protected:
    int32_t m_configMode = 0;
};

class ipDevice : public ConfigMode {
public:
    virtual ~ipDevice() = default;

    // Adds the device's sockets to the sets; returns the highest descriptor or -1.
    virtual int FdSet(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) = 0;
    // After the wait: true makes the manager resend the device description.
    virtual bool Perform(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) = 0;
    virtual void Tick(int64_t seconds, uint16_t milliseconds) = 0;
    // Adds the device's element to the description's Devices element and returns it.
    virtual ipcam::XmlNode* Describe(ipcam::XmlNode* devices) = 0;
    virtual bool Configure(TiXmlElement* device, int flag) = 0;
    virtual void Command(TiXmlElement* device) = 0;
    virtual void WebServices(TiXmlElement* /*device*/) {}
    virtual void DescribeAnalytics(ipcam::XmlNode* /*analytics*/) {}
    virtual bool ConfigureAnalytics(TiXmlElement* /*device*/, int /*flag*/) { return false; }
    virtual void OnBinaryMessage(const void* /*data*/, uint32_t /*length*/, uint8_t /*channel*/) {}
    virtual void SetNTPAddress() = 0;
    virtual void WriteCredentials(ipcam::XmlNode* device) = 0;
};
