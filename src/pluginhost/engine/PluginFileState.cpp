#include "pluginhost/engine/PluginFileState.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kovani::pluginhost
{
namespace
{
// The folder on the way to the path whose entries the user may not look up: found by
// following the path a step at a time, as the failed lookup did.
juce::String firstUnsearchableFolder(const fs::path& path)
{
    fs::path walked = path.root_path();
    for (const auto& part : path.relative_path())
    {
        const auto next = walked / part;
        struct stat entry
        {
        };
        if (::stat(next.c_str(), &entry) != 0)
            return errno == EACCES ? juce::String(walked.string()) : juce::String();
        walked = next;
    }
    return {};
}

// EACCES when the folder may not be listed or its entries looked up, else 0.
int folderOpenError(const fs::path& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    struct stat entry
    {
    };
    // Any name will do: only the permission to search the folder is asked.
    const int looked = ::fstatat(descriptor, "Contents", &entry, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    ::close(descriptor);
    return looked == EACCES ? EACCES : 0;
}

std::int64_t milliseconds(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// The later of the content's and the entry's change, so a library copied in with its old time still counts.
std::int64_t lastChange(const struct stat& entry)
{
    return std::max(milliseconds(entry.st_mtim), milliseconds(entry.st_ctim));
}

// A bundle whose binary folders hold more than this is judged by what was looked at.
constexpr int maxEntriesLooked = 2000;

// A bundle holds its binaries in "Contents/<architecture>-linux"; its resources are left out.
bool anyBinaryChangedAfter(const fs::path& bundle, std::int64_t scanTime)
{
    std::error_code error;
    int looked = 0;
    for (fs::directory_iterator it(bundle / "Contents", error), end; !error && it != end; it.increment(error))
    {
        const auto name = it->path().filename().string();
        if (name.size() < 6 || name.compare(name.size() - 6, 6, "-linux") != 0)
            continue;
        for (fs::recursive_directory_iterator inner(it->path(), fs::directory_options::skip_permission_denied, error),
             innerEnd;
             !error && inner != innerEnd; inner.increment(error))
        {
            if (++looked > maxEntriesLooked)
                return false;
            struct stat entry
            {
            };
            if (::stat(inner->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && lastChange(entry) > scanTime)
                return true;
        }
    }
    return false;
}
} // namespace

namespace
{
PluginFileCheck checkPluginFileWith(const juce::String& fileOrIdentifier,
                                    const std::function<platform::MountTables()>& tables)
{
    if (!juce::File::isAbsolutePath(fileOrIdentifier))
        return {};
    const fs::path path(fileOrIdentifier.toStdString());
    struct stat entry
    {
    };
    if (::stat(path.c_str(), &entry) == 0)
    {
        // A bundle folder the user may not open is there, but no scan or load can look inside.
        if (S_ISDIR(entry.st_mode))
            if (const int closed = folderOpenError(path); closed == EACCES)
                return {PluginFileState::unreadable, closed, juce::String(path.string()), {}};
        return {};
    }
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
    {
        // A drive taken away takes what is on it out of reach, not off the disk.
        if (const auto drive = platform::unmountedDriveHolding(path, tables()))
            return {PluginFileState::away, error, {}, juce::String(drive->string())};
        return {PluginFileState::gone, error, {}, {}};
    }
    return {PluginFileState::unreadable, error, error == EACCES ? firstUnsearchableFolder(path) : juce::String(), {}};
}
} // namespace

PluginFileCheck checkPluginFile(const juce::String& fileOrIdentifier, const platform::MountTables& tables)
{
    return checkPluginFileWith(fileOrIdentifier, [&] { return tables; });
}

PluginFileCheck checkPluginFile(const juce::String& fileOrIdentifier)
{
    return checkPluginFileWith(fileOrIdentifier, platform::systemMountTables);
}

bool pluginFileChangedSinceScan(const juce::PluginDescription& description)
{
    const auto& path = description.fileOrIdentifier;
    if (!juce::File::isAbsolutePath(path))
        return false;
    const fs::path file(path.toStdString());
    struct stat entry
    {
    };
    if (::stat(file.c_str(), &entry) != 0)
        return false;
    // The bundle's own time, as the framework reads it (whole seconds).
    if (juce::File(path).getLastModificationTime() != description.lastFileModTime)
        return true;
    const auto scanTime = description.lastInfoUpdateTime.toMilliseconds();
    if (scanTime <= 0)
        return false;
    if (S_ISREG(entry.st_mode))
        return lastChange(entry) > scanTime;
    return S_ISDIR(entry.st_mode) && anyBinaryChangedAfter(file, scanTime);
}

bool ChangeAwareVst3Format::pluginNeedsRescanning(const juce::PluginDescription& description)
{
    return juce::VST3PluginFormat::pluginNeedsRescanning(description) || pluginFileChangedSinceScan(description);
}
} // namespace kovani::pluginhost
