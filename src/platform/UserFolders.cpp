#include "platform/UserFolders.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace kovani::platform
{
std::filesystem::path userApplicationDataFolder()
{
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME"); configHome != nullptr && configHome[0] == '/')
        return configHome;

    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        if (const auto* entry = ::getpwuid(::getuid()))
            home = entry->pw_dir;
    return std::filesystem::path(home != nullptr ? home : "/") / ".config";
}
} // namespace kovani::platform
