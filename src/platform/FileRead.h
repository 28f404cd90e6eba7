#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kovani::platform
{

// The largest JSON document (kit, sound project, settings, marker, preset) read into memory.
inline constexpr std::uintmax_t maxDocumentBytes = 64 * 1024 * 1024;

enum class FileReadProblem
{
    none,
    cannotOpen,
    notRegularFile, // a folder, FIFO, socket or device: it may block or never end
    tooLarge,
    cannotRead
};

struct FileContent
{
    std::string bytes;
    FileReadProblem problem = FileReadProblem::none;
};

// Reads a regular file whole, following links. The file is opened without blocking
// and checked on the open descriptor, so a FIFO or a link to a device is refused at
// once; a file past maxBytes is refused from its size, before its content is read.
FileContent readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// A sentence for the problem, naming the file as given.
std::string describeFileReadProblem(FileReadProblem problem, const std::string& name, std::uintmax_t maxBytes);
} // namespace kovani::platform
