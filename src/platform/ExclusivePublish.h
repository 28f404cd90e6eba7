#pragma once

#include <filesystem>
#include <system_error>

namespace kovani::platform
{
// A rename that fails with EEXIST rather than replace its target.
// Returns 0 on success, else the errno value.
using NoReplaceRename = int (*)(const char* from, const char* to);

// renameat2 with RENAME_NOREPLACE.
int systemNoReplaceRename(const char* from, const char* to);

// Moves the file `from` to `to`, never replacing anything at `to`. Where the file
// system has no exclusive rename, `to` becomes a hard link to `from`, which keeps
// its name for the caller to remove.
std::error_code publishFileExclusively(const std::filesystem::path& from, const std::filesystem::path& to,
                                       NoReplaceRename rename = systemNoReplaceRename);

// Moves the folder `from` to `to`, never replacing anything at `to`. Where the file
// system has no exclusive rename, `to` is claimed by an exclusive mkdir first and
// `from` is renamed over that empty folder.
std::error_code publishFolderExclusively(const std::filesystem::path& from, const std::filesystem::path& to,
                                         NoReplaceRename rename = systemNoReplaceRename);

// True for the errno values with which a file system says it lacks the exclusive rename.
bool isExclusiveRenameUnsupported(int error);
} // namespace kovani::platform
