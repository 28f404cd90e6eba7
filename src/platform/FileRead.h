#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "platform/FileDescriptor.h"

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

// A file opened by its name in an open folder, without blocking and without following
// a link, with the status of what was opened: a listing that found the name in the
// folder learns whether it is a regular file, and its identity and times, from the one
// open, and reads it (or not) through the same descriptor.
class OpenedFile
{
public:
    OpenedFile(int folder, const char* name);
    // The file at the path, following links, opened and checked the same way.
    explicit OpenedFile(const std::filesystem::path& path);

    // cannotOpen (a link or a missing file among them), cannotRead (no status) or
    // notRegularFile; none when the file can be read.
    FileReadProblem problem() const { return openProblem; }
    const struct stat& status() const { return info; }
    // The whole file into bytes, which keep their capacity from an earlier read: the open
    // problem, tooLarge for a file past maxBytes (by its size, or as it grows while read)
    // or cannotRead; bytes are empty after any problem.
    FileReadProblem readInto(std::string& bytes, std::uintmax_t maxBytes);

private:
    void checkOpened();

    FileDescriptor descriptor;
    struct stat info
    {
    };
    FileReadProblem openProblem = FileReadProblem::none;
};

// Reads a regular file whole, following links. The file is opened without blocking
// and checked on the open descriptor, so a FIFO or a link to a device is refused at
// once; a file past maxBytes is refused from its size, before its content is read.
FileContent readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// A sentence for the problem, naming the file as given.
std::string describeFileReadProblem(FileReadProblem problem, const std::string& name, std::uintmax_t maxBytes);
} // namespace kovani::platform
