#pragma once

#include <filesystem>
#include <utility>

#include "platform/FolderRemoval.h"

namespace kitdocument
{
// Removes a folder being built, with everything in it, unless the build got to
// the end and kept it.
class FolderGuard
{
public:
    explicit FolderGuard(std::filesystem::path folder) : path(std::move(folder)) {}
    ~FolderGuard()
    {
        if (!kept)
            kovani::platform::removeEntryOrLog(path);
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;

    void keep() { kept = true; }

    const std::filesystem::path path;

private:
    bool kept = false;
};
} // namespace kitdocument
