// The plug-in's identity: identifier, names, defaults, OEM rows, hooks and the device factory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/DescriptorSet.h"

class ipDevice;

class ipPluginInstance {
public:
    virtual uint32_t GetId() = 0;
    virtual std::string GetModuleName() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetConfigFileName() = 0;
    virtual uint32_t GetLoadInfo1() = 0;
    virtual uint32_t GetLoadInfo2() = 0;
    virtual uint32_t GetLoadInfo3() = 0;
    virtual ipDevice* CreateDevice(int number) = 0;
    virtual int32_t GetDefaultPort() = 0;
    virtual std::string GetDefaultUsername() = 0;
    virtual std::string GetDefaultPassword() = 0;
    virtual int32_t GetHttpConfigOption() { return -1; }
    // Waits on the sets (poll) for at most one second; the base sleeps 10 ms first. count, one
    // above the highest member, is select()'s argument and not needed.
    virtual int32_t Select(int count, DescriptorSet* read, DescriptorSet* write, DescriptorSet* except);
    virtual bool SupportsAnalytics() { return false; }
    virtual bool SupportsMetadata() { return false; }
    virtual int32_t GetOemCount() { return 0; }
    virtual std::string GetOemDescription(int /*row*/) { return std::string(); }
    virtual std::string GetOemDefaultUsername(int /*row*/) { return std::string(); }
    virtual std::string GetOemDefaultPassword(int /*row*/) { return std::string(); }
    virtual bool SupportsSecondsPerConnect() { return false; }
    virtual int FdSet(DescriptorSet* /*read*/, DescriptorSet* /*write*/, DescriptorSet* /*except*/)
    {
        return -1;
    }
    virtual bool Perform(DescriptorSet* /*read*/, DescriptorSet* /*write*/, DescriptorSet* /*except*/)
    {
        return false;
    }
    virtual void OnOpen() {}
    virtual void OnClose() {}
    virtual void OnUnload() {}
    virtual void OnDeviceRemoved(int /*number*/) {}

    int32_t GetSecondsPerConnect() const { return m_secondsPerConnect; }

    // The cameras' NTP server address, set from the server's global settings.
    std::string m_ntpAddress;
    int32_t m_secondsPerConnect = 300;

protected:
    ipPluginInstance() = default;
    ~ipPluginInstance() = default;
};

// The process-wide identity, made on first use.
ipPluginInstance& GetPluginInstance();

