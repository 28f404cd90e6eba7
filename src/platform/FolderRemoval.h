#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Removing an entry through the descriptors its checks were made on: once an entry is
// open, locked and checked, nothing done by path below it could be redirected by a link
// swapped in meanwhile. Every folder the application removes goes this way.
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

struct RemovalOptions
{
    // The entry that marks a folder as a leftover when its name does not (the caller's
    // marker file): it goes last in each folder and stays when anything else there
    // stays. Such a folder is renamed to a removal work name beside it
    // (isRemovalWorkName) before anything in it goes, so that a removal cut short at any
    // step leaves a folder still known for a leftover by its marker, or empty; one that
    // stays is given its name back.
    std::string_view lastName;
    // A folder goes only while it is empty: nothing in it is ever removed.
    bool emptyOnly = false;
    // Called after each step that changes the disk: a test stops a removal there.
    std::function<void()> afterStep;
};

// Removes the file or folder open as entry, which the name in the folder open as
// parent named when it was checked; shownAs is its path for messages. A folder is
// emptied through descriptors: each subfolder is opened by its name in the folder
// holding it without following links, a link is removed and never followed, and no
// other file system or mount is entered. Nothing is removed in a folder that does not
// let its entries go. The name is removed last, and only while it still names the
// entry. What another cleaner removes meanwhile counts as removed.
EntryRemoval removeOpenEntry(int parent, const char* name, int entry, const std::filesystem::path& shownAs);
EntryRemoval removeOpenEntry(int parent, const char* name, int entry, const std::filesystem::path& shownAs,
                             const RemovalOptions& options);

// Removes the file or folder at the path, the application's own, with everything in
// it, as removeOpenEntry does: the entry itself is opened without following a link
// (a link there goes itself). Nothing at the path counts as removed. Never throws.
EntryRemoval tryRemoveEntry(const std::filesystem::path& entry, const RemovalOptions& options = {});

// The same; throws std::runtime_error with removalFailureText when anything stays.
void removeEntry(const std::filesystem::path& entry, const RemovalOptions& options = {});

// "Could not remove all of <entry>: <what stayed> stays: <why>." for a removal that stayed.
std::string removalFailureText(const std::filesystem::path& entry, const EntryRemoval& removal);

// Removes the entry as tryRemoveEntry does, for a clean-up that cannot throw: what
// stays is said in the log (logRemovalFailure).
void removeEntryOrLog(const std::filesystem::path& entry, const RemovalOptions& options = {});

// Says in the log what of the entry stayed and why, when anything did, with why the
// entry was being removed when that is given.
void logRemovalFailure(const std::filesystem::path& entry, const EntryRemoval& removal, std::string_view why = {});

// The name a folder takes while it is removed: ".kovani-removing-" and 32 hex digits.
bool isRemovalWorkName(std::string_view name);
} // namespace kovani::platform
