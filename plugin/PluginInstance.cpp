/*
 * Supplies the identity's wait on descriptors, its default credentials and its OEM rows. The
 * credentials are read from the environment once, when GetPluginInstance first builds the static
 * instance, so later changes to the variables have no effect on it.
 */
#include "plugin/PluginInstance.h"

#include <cstdlib>

#include "platform/io/DescriptorSet.h"
#include "platform/ptypes/ptypes.h"
#include "plugin/RavikIpInstance.h"
#include "rtsp/Vocabulary.h"

namespace {

int32_t SelectOneSecond(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except)
{
    return PollDescriptorSets(read, write, except, 1000);
}

std::string FromEnv(const char* name, const std::string& fallback)
{
    // A variable that is set but empty still replaces the built-in value; only an unset one falls
    // back.
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

}  // namespace

int32_t ipPluginInstance::Select(int /*count*/, DescriptorSet* read, DescriptorSet* write,
                                 DescriptorSet* except)
{
    pt::psleep(10);
    return SelectOneSecond(read, write, except);
}

DefaultCredentialSettings DefaultCredentialSettings::FromEnvironment()
{
    DefaultCredentialSettings s;
    s.username = FromEnv("RAVIK_DEFAULT_USER", s.username);
    s.password = FromEnv("RAVIK_DEFAULT_PASSWORD", s.password);
    s.oemRow3Password = FromEnv("RAVIK_OEM3_PASSWORD", s.oemRow3Password);
    return s;
}

RavikIpInstance::RavikIpInstance(DefaultCredentialSettings settings) : m_settings(std::move(settings)) {}

std::string RavikIpInstance::GetDescription() { return VendorRavik; }

int32_t RavikIpInstance::Select(int /*count*/, DescriptorSet* read, DescriptorSet* write,
                                DescriptorSet* except)
{
    return SelectOneSecond(read, write, except);
}

std::string RavikIpInstance::GetOemDescription(int row)
{
    // Guards the index into OemBrandNames; the range 0 to 4 has to agree with GetOemCount, which
    // returns 5.
    if (row < 0 || row > 4) return std::string();
    return OemBrandNames[row];
}

std::string RavikIpInstance::GetOemDefaultUsername(int row)
{
    // Row 3 has a fixed user name that RAVIK_DEFAULT_USER does not change, while its password is a
    // setting.
    return row == 3 ? std::string("root") : m_settings.username;
}

std::string RavikIpInstance::GetOemDefaultPassword(int row)
{
    return row == 3 ? m_settings.oemRow3Password : m_settings.password;
}

ipPluginInstance& GetPluginInstance()
{
    static RavikIpInstance instance;
    return instance;
}
