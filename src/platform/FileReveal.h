#pragma once

#include <filesystem>
#include <string>

namespace kovani::platform
{
// Opens the folder (or, for a file, the folder holding it) in the desktop's file
// manager. The path is passed to the opener as one argument, never through a shell.
// False when the opener could not be started.
bool revealInFileManager(const std::filesystem::path& path, const std::string& opener = "xdg-open");

// The name of the command that does revealInFileManager, as this desktop calls it.
const char* revealCommandName();
} // namespace kovani::platform
