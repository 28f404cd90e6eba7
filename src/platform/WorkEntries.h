#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "platform/FolderRemoval.h"
#include "platform/WorkNames.h"

// Work entries: the hidden files and folders a command builds beside its target
// (or in the temporary folder) and publishes or removes when it ends. A command
// that is killed leaves its entry behind. While a command works on an entry it
// holds a lock on the entry itself; the lock dies with the process, so an entry of
// the right name whose lock is free is a leftover that nobody will finish.
namespace kovani::platform
{
class WorkEntryLock
{
public:
    WorkEntryLock() = default;
    ~WorkEntryLock();
    WorkEntryLock(const WorkEntryLock&) = delete;
    WorkEntryLock& operator=(const WorkEntryLock&) = delete;

    // Locks the file or folder just created at the path; false when the entry there is
    // no longer the one created (a cleaner removed it before the lock was taken).
    bool claim(const std::filesystem::path& entry);
    void release();
    bool isHeld() const { return held >= 0; }
    // Whether the path names the locked entry.
    bool names(const std::filesystem::path& entry) const;
    // Removes the locked entry, which the path names, with everything in it through the
    // lock's own descriptor (platform/FolderRemoval.h), and releases the lock.
    EntryRemoval remove(const std::filesystem::path& entry, const RemovalOptions& options = {});

private:
    int held = -1;
};

// Creates the folder, which must not exist yet, and locks it; made again when a
// cleaner removed it before the lock was taken. Throws std::filesystem::filesystem_error
// (file_exists when something is at the path already, a link included). A folder in a
// place others may write to is made with owner_all, so that only its owner can reach in.
void createLockedFolder(const std::filesystem::path& folder, WorkEntryLock& lock,
                        std::filesystem::perms permissions = std::filesystem::perms::all);

// What a command makes under its work name: anything else of that name is not its own.
enum class WorkEntryKind
{
    file,
    folder
};

// What becomes of a stale entry.
enum class StaleEntryVerdict
{
    // Proven the application's own: unlinked.
    remove,
    // Taken for a leftover on evidence the user's own copy may carry too (a marker, a
    // mark, a name, an empty folder): moved to the desktop Trash (platform/Trash.h), or
    // kept where the Trash cannot take it.
    moveToTrash,
    // Stays as it is; a check that took the entry over itself (the unfinished-capture
    // marker taken off) keeps it too.
    keep
};

// A stale entry as its check sees it: its path, and the descriptor it is open, checked
// and locked as, on which whatever the check looks at or changes inside it is done.
struct OpenStaleEntry
{
    const std::filesystem::path& path;
    int fd;

    operator const std::filesystem::path&() const { return path; }
};

// Decides on a stale entry while its lock is held, just before it would be removed:
// the entry goes only when it says remove or moveToTrash; an exception keeps it.
using StaleEntryCheck = std::function<StaleEntryVerdict(const OpenStaleEntry& entry)>;

// Removes the entry, a regular file or a folder with everything in it, when it is of
// the kind and no live process holds its lock; links are never touched. A folder goes
// through the descriptors it was checked on (platform/FolderRemoval.h), with the
// options' entry to remove last; one the check sends to the Trash goes there whole.
// Without a check the entry is the caller's own by its name and its free lock. True
// when the entry is gone, also when another cleaner removed it meanwhile. Each removal
// goes to the log with the path and the reason (by default the one its name tells,
// staleWorkEntryReason); one that could not finish, with what stayed and why.
bool removeStaleWorkEntry(const std::filesystem::path& entry, WorkEntryKind kind, const StaleEntryCheck& check = {},
                          std::string_view reason = {}, const RemovalOptions& options = {});

// The same for the entry of that name in the folder open as folder, whose path is
// folderPath: the folder is not looked up by its path again.
bool removeStaleWorkEntryAt(int folder, const std::filesystem::path& folderPath, std::string_view name,
                            WorkEntryKind kind, const StaleEntryCheck& check = {}, std::string_view reason = {},
                            const RemovalOptions& options = {});

// Removes the stale entries of the kind directly inside the folder whose names pass the test.
void removeStaleWorkEntries(const std::filesystem::path& folder, WorkEntryKind kind,
                            const std::function<bool(std::string_view name)>& isWorkEntryName,
                            const StaleEntryCheck& check = {}, std::string_view reason = {},
                            const RemovalOptions& options = {});

// What a command calls the entries it makes, and why one of them that nobody holds is
// removed, for the log. Each command declares its own beside the code that makes them.
struct WorkEntryNames
{
    bool (*isName)(std::string_view name);
    std::string_view reason;
};

// Why an entry of this name that nobody holds is removed, for the log.
std::string_view staleWorkEntryReason(std::string_view name);

// The names of each command's work entries.
bool isKitSaveWorkName(std::string_view name);         // ".kovani-kit-save-" + 32 hex digits
bool isShareWorkName(std::string_view name);           // "." + folder name + ".sharing-" + 8 hex digits
bool isKitArchiveTemporaryName(std::string_view name); // archive name + "_temp" + hex digits + ".kit-zip"
bool isSoundArchivePartialName(
    std::string_view name); // "." + archive + ".sound-zip." + process id [+ "-" + n] + ".partial"
bool isKitConversionWorkName(std::string_view name);  // ".kit-conversion-" + 32 hex digits
bool isCaptureWorkName(std::string_view name);        // ".capture-tmp", or with "-" and a number appended
bool isCaptureReservationName(std::string_view name); // ".kovani-capture-new-" + 32 hex digits
// isRemovalWorkName (platform/FolderRemoval.h): ".kovani-removing-" + 32 hex digits

// Any work entry that a command leaves beside its target, the atomic saves' and the
// exclusive writes' temporaries included.
bool isWorkEntryName(std::string_view name);

// Removes the application's stale temporary roots, those of the commands' names, from
// the system temporary folder: only those of the user running it.
void removeStaleTemporaryRoots(const std::filesystem::path& temporaryFolder, std::span<const WorkEntryNames> roots);
} // namespace kovani::platform
