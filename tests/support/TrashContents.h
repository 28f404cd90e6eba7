#pragma once

#include <filesystem>
#include <vector>

namespace kovani::test
{
// An entry in a freedesktop Trash: where it is kept, and where its ".trashinfo" says it was.
struct TrashedEntry
{
    std::filesystem::path kept;
    std::filesystem::path original;
};

// "$XDG_DATA_HOME/Trash": the test process's own.
std::filesystem::path homeTrashFolder();

// The entries of the Trash folder (its "files" with their "info"), the home one by default.
std::vector<TrashedEntry> trashedEntries(const std::filesystem::path& trash = homeTrashFolder());

// Where the Trash keeps what was at the original path; empty when it holds nothing from there.
std::filesystem::path trashedFrom(const std::filesystem::path& original,
                                  const std::filesystem::path& trash = homeTrashFolder());
} // namespace kovani::test
