// The identity of this plug-in.
#pragma once

#include <string>

#include "plugin/PluginInstance.h"

// The factory defaults the description announces to the server. They are settings: the
// environment variables RAVIK_DEFAULT_USER, RAVIK_DEFAULT_PASSWORD and RAVIK_OEM3_PASSWORD
// replace the built-in values. Never logged.
struct DefaultCredentialSettings {
    // These initialisers are also the fallbacks: FromEnvironment starts from a default object and
    // replaces just the members whose variable is set.
    std::string username = "admin";
    std::string password = "mango";
    // Announced for OEM row 3 in place of password; the other rows share the general one.
    std::string oemRow3Password = "wren";

    static DefaultCredentialSettings FromEnvironment();
};

class RavikIpInstance : public ipPluginInstance {
public:
    // The default argument reads the environment at each construction that passes no settings;
    // passing settings keeps the environment out of it.
    explicit RavikIpInstance(DefaultCredentialSettings settings = DefaultCredentialSettings::FromEnvironment());
    // The base destructor is protected and not virtual, so an instance cannot be deleted through
    // an ipPluginInstance pointer.
    ~RavikIpInstance() = default;

    uint32_t GetId() override { return 0x490000; }
    std::string GetModuleName() override { return "RavikPI"; }
    std::string GetDescription() override;
    std::string GetConfigFileName() override { return "ravikIpPI.xml"; }
    uint32_t GetLoadInfo1() override { return 0x01000068; }
    uint32_t GetLoadInfo2() override { return 0x01000080; }
    uint32_t GetLoadInfo3() override { return 0x02000010; }
    ipDevice* CreateDevice(int number) override;
    int32_t GetDefaultPort() override { return 80; }
    std::string GetDefaultUsername() override { return m_settings.username; }
    std::string GetDefaultPassword() override { return m_settings.password; }
    int32_t GetHttpConfigOption() override { return 2; }
    int32_t Select(int count, DescriptorSet* read, DescriptorSet* write, DescriptorSet* except) override;
    // Valid rows are 0 to 4. Raising this count also means widening the range check in
    // GetOemDescription and its name table.
    int32_t GetOemCount() override { return 5; }
    std::string GetOemDescription(int row) override;
    std::string GetOemDefaultUsername(int row) override;
    std::string GetOemDefaultPassword(int row) override;

private:
    DefaultCredentialSettings m_settings;
};
