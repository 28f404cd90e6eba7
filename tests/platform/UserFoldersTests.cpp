/*
 * Checks how the folder for application data is chosen from the environment: an absolute
 * XDG_CONFIG_HOME wins, otherwise it is .config under HOME.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.h"

#include "platform/UserFolders.h"

namespace
{
using kovani::test::ScopedEnvironment;

TEST(UserApplicationDataFolder, FollowsXdgConfigHomeThenHome)
{
    const ScopedEnvironment configHome("XDG_CONFIG_HOME");
    const ScopedEnvironment home("HOME");

    ::setenv("XDG_CONFIG_HOME", "/data/settings", 1);
    // The absolute value comes back as it is, with nothing appended; HOME has not been set by the
    // test yet.
    EXPECT_EQ(kovani::platform::userApplicationDataFolder(), "/data/settings");

    // A relative value is not a valid base folder and is ignored.
    ::setenv("XDG_CONFIG_HOME", "relative/settings", 1);
    ::setenv("HOME", "/home/drummer", 1);
    EXPECT_EQ(kovani::platform::userApplicationDataFolder(), "/home/drummer/.config");

    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(kovani::platform::userApplicationDataFolder(), "/home/drummer/.config");
}
} // namespace
