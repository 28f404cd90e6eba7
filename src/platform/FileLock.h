#pragma once

#include <filesystem>

namespace kovani::platform
{
// An exclusive inter-process lock on a file (flock). Two FileLock objects on one
// file conflict also inside one process. The lock file is created when missing and
// never deleted, so that two processes always lock the same inode.
class FileLock
{
public:
    explicit FileLock(std::filesystem::path lockFile);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock without waiting; false when someone else holds it or the
    // lock file cannot be opened.
    bool tryLock();
    void unlock();
    bool isLocked() const { return fd >= 0; }

    const std::filesystem::path& getPath() const { return path; }

private:
    std::filesystem::path path;
    int fd = -1;
};
} // namespace kovani::platform
