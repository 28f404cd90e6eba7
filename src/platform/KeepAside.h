#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kovani::platform
{
struct KeptAside
{
    std::filesystem::path kept; // where the entry now is; empty on failure
    std::error_code error;
};

// Moves the entry at `path` to `keptName` in the same folder, or to "<keptName>-2",
// "-3", ... when that is taken, never replacing anything. Where the file system has
// no exclusive rename the kept name is a hard link and the entry's own name is
// removed. A file that cannot be read is kept this way rather than overwritten.
KeptAside keepAside(const std::filesystem::path& path, const std::string& keptName);
} // namespace kovani::platform
