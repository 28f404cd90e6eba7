#pragma once

#include <filesystem>
#include <string_view>

// The lock files of drafts and saved kits live together in the application data
// folder's "locks" folder, which only the application writes.
namespace kitdocument
{
// "<application data folder, absolute and normal>/locks".
std::filesystem::path locksFolder(const std::filesystem::path& applicationDataFolder);

// Whether the name is one the application gives a lock file: "KovaniStudio-draft-" and
// a draft id, or "KovaniStudio-kit-" and 16 hex digits.
bool isLockFileName(std::string_view name);

// Removes the lock files no live process holds, and nothing else. A locks folder that
// cannot be used is named in the log and left as it is. Never throws.
void removeUnheldLocks(const std::filesystem::path& applicationDataFolder);
} // namespace kitdocument
