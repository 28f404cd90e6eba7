#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <stdexcept>
#include <system_error>

// The archive file itself could not be created or written.
class ZipWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    ZipWriteError(const std::string& message, std::error_code reason) : std::runtime_error(message), why(reason) {}

    // The system's answer when it refused the archive file (a full disk): empty otherwise.
    std::error_code reason() const { return why; }

private:
    std::error_code why;
};

// Reads up to capacity bytes of an entry into destination and returns how many it
// read, 0 at the end. Throws to stop the archive.
using ZipEntryReader = std::function<std::size_t(char* destination, std::size_t capacity)>;

struct ZipEntry
{
    std::string name;                     // stored as given: UTF-8, "/" between folders
    std::function<ZipEntryReader()> open; // called on the writing thread when the entry's turn comes
    int level = 9;                        // deflate level, 0 to 9
    std::int64_t modificationTimeMs = 0;  // milliseconds since 1970-01-01 UTC
};

struct ZipWriteOptions
{
    // Compressing threads; 0 takes one per core this process may run on (usableCoreCount).
    int threads = 0;
    // Called on the writing thread between pieces; may throw to stop the archive.
    std::function<void()> onProgress;
};

// A reader of a file from its start to its end.
ZipEntryReader readFileEntry(const std::filesystem::path& file);
// A reader of text held by the reader itself.
ZipEntryReader readTextEntry(std::string text);

// Writes a zip archive of the entries, in the given order, to the file (created or
// truncated). Each entry is read in pieces that a few threads deflate at once, with
// the previous piece as their dictionary, and the pieces are written in order, so the
// memory used stays small whatever the archive's size. Entry times are stored as local
// time at the format's two-second steps, with the exact time in an extended-timestamp
// field. The file is on the disk when this returns. Throws ZipWriteError when the file
// cannot be written or an entry does not fit the format; whatever an entry's open, its
// reader or onProgress throws passes through.
void writeZipArchive(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
                     const ZipWriteOptions& options = {});
