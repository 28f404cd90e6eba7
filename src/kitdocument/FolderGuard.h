#pragma once

#include <filesystem>
#include <utility>

#include "platform/FolderRemoval.h"
#include "platform/WorkEntries.h"

namespace kitdocument
{
// Removes a folder being built, with everything in it, unless the build got to
// the end and kept it. Set up only once the folder is made, by this run. With the
// folder's lock, it goes through the locked folder, and only while the path still
// names it.
class FolderGuard
{
public:
    explicit FolderGuard(std::filesystem::path folder, kovani::platform::WorkEntryLock* lock = nullptr)
        : path(std::move(folder)), lock(lock)
    {
    }
    ~FolderGuard()
    {
        if (kept)
            return;
        if (lock != nullptr && lock->isHeld())
            kovani::platform::logRemovalFailure(path, lock->remove(path));
        else
            kovani::platform::removeEntryOrLog(path);
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;

    void keep() { kept = true; }

    const std::filesystem::path path;

private:
    kovani::platform::WorkEntryLock* lock;
    bool kept = false;
};
} // namespace kitdocument
