#pragma once

#include <filesystem>
#include <vector>

namespace kovani::platform
{
// The folders where the operating system keeps its native crash reports, in the
// order they are searched: on macOS the user's and the system's "DiagnosticReports"
// folders, each followed by its "Retired" subfolder. Linux keeps no such reports
// for a desktop program, so the list is empty there. Tests pass folders of their own
// to the preparation instead.
std::vector<std::filesystem::path> nativeCrashReportFolders(const std::filesystem::path& homeFolder);

// The macOS layout below a home folder, kept apart so it is the same on every platform.
std::vector<std::filesystem::path> macOSCrashReportFolders(const std::filesystem::path& homeFolder,
                                                           const std::filesystem::path& systemRoot = "/");
} // namespace kovani::platform
