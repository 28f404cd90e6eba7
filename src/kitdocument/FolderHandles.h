#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kitdocument
{
// A file as the *at system calls take it: a folder handle (or AT_FDCWD) and a name
// (or a whole path) relative to it.
struct FileAt
{
    int folder;
    const char* name;
};

// Open handles of the last few folders used. A kit can hold thousands of files in a
// few folders; reaching each file by its name from its folder's handle spares the
// kernel a walk along the whole path for every query and open.
// A folder is opened by its path on first use, and again after forget(), so a pass
// that begins with forget() sees what is at each path by then.
class FolderHandles
{
public:
    FolderHandles() = default;
    ~FolderHandles();
    FolderHandles(const FolderHandles&) = delete;
    FolderHandles& operator=(const FolderHandles&) = delete;

    // The file at an absolute path (kept alive by the caller): its folder's handle and
    // its name, or the whole path when the folder cannot be opened, so that the call
    // fails or succeeds as it would have on the path.
    FileAt place(const std::string& file);

    void forget();

private:
    // The handle of a folder, or -1.
    int folder(std::string_view path);

    struct Entry
    {
        std::string path;
        int fd = -1;
        std::uint64_t lastUse = 0;
    };
    std::array<Entry, 8> entries;
    std::size_t recent = 0;
    std::uint64_t uses = 0;
};

// Creates the folders that copied files go into, each once; files come grouped by
// folder, so most calls compare with the last folder only.
class DestinationFolders
{
public:
    // The folder and its missing parents; a failure is the file-system error.
    void make(std::string_view folder);

private:
    std::string last;
    std::unordered_set<std::string> made;
};
} // namespace kitdocument
