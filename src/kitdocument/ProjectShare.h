#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"

namespace kovani::studio
{
// Gathers a kit and every file it needs into a new share folder: the kit file at
// the top and the other files under "files", mirrored below their deepest common
// folder, with every reference rewritten as a relative path.
class ProjectShare
{
public:
    struct Result
    {
        std::filesystem::path shareFolder;
        std::filesystem::path projectFile;
        std::size_t soundFileCount = 0;
        std::size_t audioFileCount = 0;
        std::size_t fileCount = 0;
    };

    // The progress callback gets fractions from 0 to 1 and may throw to stop the
    // share; a failed or stopped share leaves no share folder behind. A share built
    // under a work name takes the work lock on its folder as soon as it exists and
    // hands it to the caller, who holds it until the folder is published; its record,
    // when given, notes the folder at once, before anything is copied into it.
    static Result create(const std::filesystem::path& kitFile, const std::filesystem::path& shareFolder,
                         const std::function<void(double)>& progress,
                         kovani::platform::WorkEntryLock* workLock = nullptr,
                         kovani::platform::WorkRecord* workRecord = nullptr);
};
} // namespace kovani::studio
