#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/UserFolders.h"

namespace
{
TEST(UserApplicationDataFolder, FollowsXdgConfigHomeThenHome)
{
    const std::string saved = std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "";

    ::setenv("XDG_CONFIG_HOME", "/data/settings", 1);
    EXPECT_EQ(kovani::platform::userApplicationDataFolder(), "/data/settings");

    // A relative value is not a valid base folder and is ignored.
    ::setenv("XDG_CONFIG_HOME", "relative/settings", 1);
    ::setenv("HOME", "/home/drummer", 1);
    EXPECT_EQ(kovani::platform::userApplicationDataFolder(), "/home/drummer/.config");

    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(kovani::platform::userApplicationDataFolder(), "/home/drummer/.config");
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}
} // namespace
