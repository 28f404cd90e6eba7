#include "app/StartupWarnings.h"

#include "app/Settings.h"
#include "log/Log.h"
#include "studio/transfer/CleanMix.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace
{
// The system's reason the folder may not be written to, or 0. A folder that is not
// there is made by whoever writes in it.
int writeError(const std::filesystem::path& folder)
{
    for (auto existing = folder;; existing = existing.parent_path())
    {
        if (::access(existing.c_str(), F_OK) == 0)
            return ::access(existing.c_str(), W_OK) == 0 ? 0 : errno;
        if (existing == existing.parent_path())
            return 0;
    }
}
} // namespace

std::optional<StartupWarning> unwritableProfileNotice(const std::filesystem::path& profile, bool settingsNotKept)
{
    const int profileError = writeError(profile);
    const int pluginListError = writeError(profile / "plugin-host");
    const int reason = profileError != 0 ? profileError : pluginListError;
    if (reason == 0)
        return std::nullopt;
    std::string text = "Studio cannot write to its folder " + profile.string() + " (" + std::strerror(reason) + ").";
    if (settingsNotKept)
        text += "\n\nSettings you change will not be kept.";
    if (pluginListError != 0)
        text += "\n\nThe plug-in list will not be kept: plug-ins found by a scan will have to be scanned again "
                "the next time Studio starts.";
    text += "\n\nMake that folder writable, or free space on its disk, and start Studio again.";
    return StartupWarning{"Studio cannot write to its folder", text};
}

std::vector<StartupWarning> prepareProfileAtStart(Settings& settings)
{
    std::vector<StartupWarning> warnings;
    std::optional<StartupWarning> settingsNotKept;
    try
    {
        loadSettingsAndOpenAudioDevice(settings);
    }
    catch (const SettingsFileNotWritableError& e)
    {
        settingsNotKept = StartupWarning{settingsWarningTitle(e), e.what()};
    }
    catch (const std::exception& e)
    {
        warnings.push_back({settingsWarningTitle(e), e.what()});
    }

    // Kit export prepares the file again when it needs it: nothing is lost here.
    try
    {
        cleanmix::resetToTemplate(settings.cleanMixPath());
    }
    catch (const std::exception& e)
    {
        logLine(LogLevel::warn, "Could not write the device mixer file at start: {}", e.what());
    }

    // A profile Studio cannot write to is said once, with what the user cannot do.
    if (const auto notice = unwritableProfileNotice(settings.applicationDataFolder(), settingsNotKept.has_value()))
    {
        if (settingsNotKept)
            logLine(LogLevel::warn, "{}", settingsNotKept->text);
        warnings.push_back(*notice);
    }
    else if (settingsNotKept)
        warnings.push_back(*settingsNotKept);
    return warnings;
}
