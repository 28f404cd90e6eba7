#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Turns.h"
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

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    return kovani::bench::spreadOf(std::move(values)).median;
}
