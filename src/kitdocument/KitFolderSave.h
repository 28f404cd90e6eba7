#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kitdocument
{
// Size and modification time of a source file when it was first seen; a file
// that no longer matches has changed while the kit was being saved.
struct FileStamp
{
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;

    bool operator==(const FileStamp&) const = default;
};

// A fraction from 0 to 1 and a short text; it may throw to stop the save.
using SaveProgress = std::function<void(double, const std::string&)>;

// Builds a new kit folder from the working kit: the kit file under the kit's name,
// the files of the working kit's folder that the kit needs (all of a draft's files
// but its marker) and rewritten references. The folder is built under a temporary
// name beside the target and published only when complete, never replacing anything;
// while it is built it is recorded in the work records folder (platform/WorkRecords.h),
// whose unfinished records go first (empty: none). Returns targetFolder / (name +
// ".k-studio-kit").
std::filesystem::path saveKitAs(const std::filesystem::path& kitFile, const std::filesystem::path& targetFolder,
                                const std::string& name, const SaveProgress& progress,
                                const std::filesystem::path& workRecords = {});
} // namespace kitdocument
