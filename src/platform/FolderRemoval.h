#pragma once

#include <filesystem>
#include <string>

// Removing an entry through the descriptors its checks were made on: once an entry is
// open, locked and checked, nothing done by path below it could be redirected by a link
// swapped in meanwhile.
namespace kovani::platform
{
struct EntryRemoval
{
    enum class Outcome
    {
        removed,
        // Another cleaner removed it meanwhile: nothing is left of it.
        goneMeanwhile,
        stayed
    };
    Outcome outcome = Outcome::removed;
    // When it stayed: what could not go (empty when the entry as a whole was moved
    // away or replaced), and why, as a clause ("permission denied").
    std::filesystem::path stayed;
    std::string reason;
};

// Removes the file or folder open as entry, which the name in the folder open as
// parent named when it was checked; shownAs is its path for messages. A folder is
// emptied through descriptors: each subfolder is opened by its name in the folder
// holding it without following links, a link is removed and never followed, and no
// other file system is entered. In each folder the unfinished-capture marker goes
// last and stays when anything else there stays, so a removal that cannot finish
// leaves the folder marked for a later clean-up. Nothing is removed in a folder that
// does not let its entries go. The name is removed last, and only while it still names
// the entry. What another cleaner removes meanwhile counts as removed.
EntryRemoval removeOpenEntry(int parent, const char* name, int entry, const std::filesystem::path& shownAs);
} // namespace kovani::platform
