/*
 * Checks the identity data a plugin instance hands out: descriptions and default credentials per
 * OEM row, the built-in credential settings with their environment override, and the one shared
 * instance. The first test passes its own settings to the constructor, so its expected credentials
 * do not depend on the built-in ones.
 */
#include <gtest/gtest.h>

#include <thread>

#include "plugin/RavikIpInstance.h"

namespace {

TEST(Identity, OemRows)
{
    DefaultCredentialSettings settings;
    settings.username = "admin";
    settings.password = "general";
    settings.oemRow3Password = "row3";
    RavikIpInstance identity(settings);
    struct Case {
        int row;
        const char* description;
        const char* user;
        const char* password;
    } cases[] = {
        {-1, "", "admin", "general"},
        {0, "Pelloran", "admin", "general"},
        {3, "Sunder Arc", "root", "row3"},
        {4, "Jandor Prime", "admin", "general"},
        {5, "", "admin", "general"},
        {7, "", "admin", "general"},
    };
    // Rows 0 to 4 exist, so -1, 5 and 7 lie outside the table: they give an empty description but
    // still the general credentials.
    EXPECT_EQ(identity.GetOemCount(), 5);
    for (const auto& c : cases) {
        EXPECT_EQ(identity.GetOemDescription(c.row), c.description) << c.row;
        EXPECT_EQ(identity.GetOemDefaultUsername(c.row), c.user) << c.row;
        EXPECT_EQ(identity.GetOemDefaultPassword(c.row), c.password) << c.row;
    }
    EXPECT_EQ(identity.GetDescription(), "Ravik");
}

TEST(Identity, DefaultCredentialsAreSettings)
{
    const DefaultCredentialSettings builtIn;
    EXPECT_EQ(builtIn.password, "mango");
    EXPECT_EQ(builtIn.oemRow3Password, "wren");
    EXPECT_EQ(builtIn.username.size(), 5u);

    setenv("RAVIK_DEFAULT_PASSWORD", "from-env", 1);
    EXPECT_EQ(DefaultCredentialSettings::FromEnvironment().password, "from-env");
    unsetenv("RAVIK_DEFAULT_PASSWORD");
    EXPECT_EQ(DefaultCredentialSettings::FromEnvironment().password, "mango");
}

TEST(Identity, OneInstanceAcrossThreads)
{
    ipPluginInstance* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &GetPluginInstance(); });
    std::thread b([&] { seen[1] = &GetPluginInstance(); });
    // Both threads must be joined before seen is read; each writes its own element, so no lock is
    // needed.
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->GetSecondsPerConnect(), 300);
}

}  // namespace
