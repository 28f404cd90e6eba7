/*
 * Finds the user's configuration folder and the temporary folder from the environment, with fixed
 * fallbacks, and words the error for an unusable temporary folder. Neither lookup checks that its
 * folder exists.
 */
#include "platform/UserFolders.h"

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>

namespace kovani::platform
{
std::filesystem::path userApplicationDataFolder()
{
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME"); configHome != nullptr && configHome[0] == '/')
        return configHome;

    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the password database; without an entry there, an unset
    // HOME gives "/.config".
    if (home == nullptr || home[0] == '\0')
        if (const auto* entry = ::getpwuid(::getuid()))
            home = entry->pw_dir;
    return std::filesystem::path(home != nullptr ? home : "/") / ".config";
}

std::filesystem::path systemTemporaryFolder()
{
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* folder = std::getenv(name); folder != nullptr && folder[0] != '\0')
            return folder;
    return "/tmp";
}

std::string temporaryFolderProblem(const std::filesystem::path& temporaryFolder, std::error_code reason)
{
    auto why = reason.message();
    // The reason stands in brackets inside a sentence, so "Permission denied" becomes "permission
    // denied". The cast is needed because tolower is undefined for negative char values.
    if (!why.empty())
        why.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(why.front())));
    return fmt::format("The temporary folder {} cannot take a work folder ({}). Make it a folder you can write, or "
                       "set TMPDIR to one, and try again.",
                       temporaryFolder.string(), why);
}
} // namespace kovani::platform
