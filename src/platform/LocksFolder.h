#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <sys/types.h>

#include "platform/FileDescriptor.h"
#include "platform/FileLock.h"

namespace kovani::platform
{
// The folder that holds an application's lock files. It is used only through a
// descriptor opened without following a link, so a link at its path never leads a
// lock, or the clean-up of locks, into another folder.
class LocksFolder
{
public:
    // Opens the folder, making it (for its owner alone) when missing, and its parent
    // folders. Throws std::runtime_error with a sentence naming the folder when it is a
    // symbolic link, is not a folder, or cannot be made or opened.
    explicit LocksFolder(std::filesystem::path folder);

    const std::filesystem::path& getPath() const { return path; }

    // Takes the lock of that name without waiting: the held lock, or null when another
    // process holds it. What stands at the name and is not a lock file is never taken
    // for another process's lock: an empty folder or a pipe is removed (logged); for
    // anything else, or when no lock file can be made there, std::runtime_error with a
    // sentence naming it.
    std::shared_ptr<FileLock> tryLock(std::string_view name) const;

    // Removes the lock files whose names pass the test and that no live process holds,
    // each locked first and unlinked while held; an empty folder or a pipe at such a
    // name goes the same way. Anything else there stays and is named in the log; links
    // and other names are never touched.
    void removeUnheld(const std::function<bool(std::string_view name)>& isLockName) const;

private:
    enum class Clearing
    {
        clear,        // nothing but a lock file or a link is at the name now
        inUse,        // another process is removing what is there
        notEmpty,     // a folder with something in it
        notRemovable, // neither a file, a link, a folder nor a pipe
        removed       // what was there, unheld, is gone
    };
    Clearing clearForLockFile(const std::string& name) const;
    // Removes what is at the name while it is of the type and no process holds it.
    Clearing removeIfUnheld(const std::string& name, mode_t type) const;

    std::filesystem::path path;
    std::shared_ptr<const FileDescriptor> folder;
};
} // namespace kovani::platform
