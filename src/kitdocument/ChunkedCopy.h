#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kitdocument/FolderHandles.h"

namespace kitdocument
{
enum class CopyFailure
{
    none,
    cannotOpen,
    cannotRead,
    cannotWrite,
    cannotFinish
};

// Optional calls during a copy; each may throw to stop it (the files are closed).
struct CopyHooks
{
    std::function<void(int sourceFd)> opened;                         // before anything is written
    std::function<void(std::size_t count)> chunk;                     // after each chunk
    std::function<void(int sourceFd, std::uintmax_t bytes)> finished; // the destination is closed
    bool refuseLinks = false; // a source that is a symbolic link cannot be opened
    // Stop once this many bytes are copied instead of reading on to the end, for a
    // caller that checks the open file's size afterwards anyway (in `finished`).
    std::optional<std::uintmax_t> knownSize;
};

// The largest single kernel copy request: files up to this size are copied in one
// request, larger ones in requests of this size with the chunk hook between them.
inline constexpr std::uintmax_t kernelCopyRequestLimit = 64u * 1024 * 1024;

// Copies a file, creating or truncating the destination, and tells what failed (none
// for a complete copy). The kernel copies where it can, in requests of up to
// kernelCopyRequestLimit bytes, so the data does not pass through the buffer; where
// it cannot, the file goes through the buffer in chunks of buffer.size() bytes.
// Paths are plain text, so callers with many files need not build path objects.
// `reason`, when given, receives the system's error of a failure.
CopyFailure copyFileInChunks(const std::string& from, const std::string& to, std::vector<char>& buffer,
                             const CopyHooks& hooks, std::error_code* reason = nullptr);
// The same for files reached from folder handles (FolderHandles::place).
CopyFailure copyFileInChunks(FileAt from, FileAt to, std::vector<char>& buffer, const CopyHooks& hooks,
                             std::error_code* reason = nullptr);
} // namespace kitdocument
