#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/Display.h"
#include "platform/gui/X11Display.h"

// A benchmark of the main window runs with settings of its own in a fresh folder
// ("<temp>/<name>-<pid>", removed by the caller) and on the display when there is one.
inline std::filesystem::path prepareAppBench(const std::string& name)
{
    const auto root = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    const auto settingsFolder = root / "config" / "kovani" / "kovanistudio";
    std::filesystem::create_directories(settingsFolder);
    std::ofstream(settingsFolder / "config.json") << "{}";
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    if (kovani::platform::hasDisplay())
        kovani::platform::prepareX11Display();
    return root;
}
