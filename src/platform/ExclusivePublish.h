#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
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

// The same, with the folder claimed at `to` recorded in the work records folder
// (platform/WorkRecords.h) before it is made: a command killed before it moved `from`
// over it leaves an empty folder that a later clean-up removes while it is still empty.
// afterStep is called after each step that changes the disk: a test stops it there.
std::error_code publishFolderExclusively(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const std::filesystem::path& recordsFolder,
                                         NoReplaceRename rename = systemNoReplaceRename,
                                         const std::function<void()>& afterStep = {});

enum class NewFileStatus
{
    done,
    cannotCreate, // no temporary file could be made beside the target
    cannotWrite,  // writing or flushing the temporary failed
    cannotPublish // the target exists by now, or the move failed
};

struct NewFileResult
{
    NewFileStatus status = NewFileStatus::done;
    std::error_code error;
};

// Writes the bytes to a hidden temporary beside `to` (". + name + ".new-" + six letters
// or digits), flushes it to disk and publishes it exclusively: a file that appears at
// `to` meanwhile is never replaced. The new file's mode follows the umask. The writer
// holds a lock on its temporary until it is published, and first removes the
// temporaries of the same target that killed writers left.
NewFileResult writeNewFileExclusively(const std::filesystem::path& to, std::string_view bytes);

// The temporaries of writeNewFileExclusively: of any target, and of the target named targetName.
bool isNewFileTemporaryName(std::string_view name);
bool isNewFileTemporaryOf(std::string_view name, std::string_view targetName);

// Removes the temporaries of every target in the folder that no live writer holds: for
// the application's own folders, where no other program writes.
void removeStaleNewFileTemporaries(const std::filesystem::path& folder);

// True for the errno values with which a file system says it lacks the exclusive rename.
bool isExclusiveRenameUnsupported(int error);
} // namespace kovani::platform
