#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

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

struct CopyResult
{
    CopyFailure failure = CopyFailure::none;
    std::uintmax_t destinationSize = 0;
};

// Copies a file in chunks of at most buffer.size() bytes, creating or truncating
// the destination, and calls onChunk with each chunk's size (it may throw; the
// files are closed). The kernel copies where it can, so the data does not pass
// through the buffer.
CopyResult copyFileInChunks(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::vector<char>& buffer, const std::function<void(std::size_t)>& onChunk);
} // namespace kitdocument
