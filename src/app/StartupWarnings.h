#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class Settings;

// A box shown once the main window is up.
struct StartupWarning
{
    std::string title;
    std::string text;
};

// What start-up does with the profile folder: reads the settings and opens the audio
// device, writes the device mixer file, and gives the boxes the user is to see. A
// profile folder Studio cannot write to gives one box saying so, with one sentence for
// each thing the user cannot do until it is mended, in place of a box from each step
// that failed on it.
std::vector<StartupWarning> prepareProfileAtStart(Settings& settings);

// That box: none when the profile folder and the plug-in host folder in it can be
// written. The settings sentence comes when settingsNotKept (the settings file could
// not be written).
std::optional<StartupWarning> unwritableProfileNotice(const std::filesystem::path& profile, bool settingsNotKept);
