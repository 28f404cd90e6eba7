#pragma once

#include <filesystem>

namespace kovani::platform
{
// The user's application data folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config. (JUCE 7 reads only ~/.config/user-dirs.dirs and ignores
// the environment variable.)
std::filesystem::path userApplicationDataFolder();
} // namespace kovani::platform
