/*
 * Hands out folder descriptors for system calls that take a folder and a name, and creates
 * destination folders. place() splits a path and asks folder() for the descriptor, which comes
 * from a table of eight slots where the least recently used one gives way. The descriptors stay
 * owned by the table: one is valid until its slot is reused or forget() closes it, so a caller
 * uses it at once and does not close it.
 */
#include "kitdocument/FolderHandles.h"

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace kitdocument
{
FolderHandles::~FolderHandles()
{
    forget();
}

void FolderHandles::forget()
{
    for (auto& entry : entries)
    {
        if (entry.fd >= 0)
            ::close(entry.fd);
        entry = Entry{};
    }
}

int FolderHandles::folder(std::string_view path)
{
    ++uses;
    // Files come grouped by folder: most often it is the folder used last.
    if (auto& last = entries[recent]; last.fd >= 0 && last.path == path)
    {
        last.lastUse = uses;
        return last.fd;
    }
    Entry* oldest = &entries.front();
    for (auto& entry : entries)
    {
        if (entry.fd >= 0 && entry.path == path)
        {
            entry.lastUse = uses;
            recent = static_cast<std::size_t>(&entry - entries.data());
            return entry.fd;
        }
        // Unused slots have lastUse 0 while uses is at least 1 here, so they fill up before an
        // open folder is evicted.
        if (entry.lastUse < oldest->lastUse)
            oldest = &entry;
    }
    if (oldest->fd >= 0)
        ::close(oldest->fd);
    oldest->path.assign(path);
    oldest->fd = ::open(oldest->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    oldest->lastUse = uses;
    recent = static_cast<std::size_t>(oldest - entries.data());
    return oldest->fd;
}

FileAt FolderHandles::place(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (slash == std::string::npos || slash + 1 == file.size())
        return {AT_FDCWD, file.c_str()};
    // "/a/b.wav" gives folder "/a" and name "b.wav"; for "/b.wav" nothing precedes the slash, so
    // "/" is passed instead.
    const int fd = folder(slash == 0 ? std::string_view("/") : std::string_view(file).substr(0, slash));
    if (fd < 0)
        return {AT_FDCWD, file.c_str()};
    return {fd, file.c_str() + slash + 1};
}

void DestinationFolders::make(std::string_view folder)
{
    if (folder == last)
        return;
    last.assign(folder);
    if (made.insert(last).second)
        std::filesystem::create_directories(std::filesystem::path(last));
}
} // namespace kitdocument
