#pragma once

#include <filesystem>
#include <memory>

#include "platform/FileDescriptor.h"

namespace kovani::platform
{
// An exclusive inter-process lock on a file (flock). Two FileLock objects on one
// file conflict also inside one process. The lock file is created when missing. A
// lock file may be removed only by someone holding its lock (unlockAndRemove, or a
// cleaner that locks it first); a locker checks after locking that the path still
// names the file it locked, and starts again with a new file when it does not, so
// two processes always meet on the same file.
class FileLock
{
public:
    explicit FileLock(std::filesystem::path lockFile);
    // The lock file of that name in the folder open as the descriptor: a link put at the
    // folder's path later never leads the lock elsewhere. The path is for messages.
    FileLock(std::shared_ptr<const FileDescriptor> folder, std::filesystem::path lockFile);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock without waiting; false when someone else holds it or the
    // lock file cannot be opened. Links are never followed: a symbolic link at the
    // path is removed (its target untouched), anything else but a regular file refused.
    bool tryLock();
    void unlock();
    // Removes the lock file while still holding it, then unlocks. False when not held
    // or the file could not be removed (it is unlocked all the same).
    bool unlockAndRemove();
    bool isLocked() const { return fd >= 0; }

    const std::filesystem::path& getPath() const { return path; }

private:
    // Where the file is reached: its name in the folder, or its path when there is none.
    int base() const;
    const char* entry() const;

    std::filesystem::path path;
    std::filesystem::path name;
    std::shared_ptr<const FileDescriptor> folder;
    int fd = -1;
};
} // namespace kovani::platform
