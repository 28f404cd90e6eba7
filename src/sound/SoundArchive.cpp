#include "sound/SoundArchive.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <juce_core/juce_core.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/ZipWriter.h"
#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"

namespace
{
constexpr int archiveCompressionLevel = 9;

[[noreturn]] void failArchive(const std::filesystem::path& archive, const std::string& reason)
{
    throw std::runtime_error(fmt::format("Could not write the sound archive: {}: {}", archive.string(), reason));
}

juce::File toJuceFile(const std::filesystem::path& path)
{
    return juce::File(juce::String(path.string()));
}

std::filesystem::path numberedTemporaryPath(const std::filesystem::path& archive, int attempt)
{
    if (attempt == 0)
        return ::temporaryArchivePath(archive);
    return archive.parent_path() / fmt::format(".{}.{}-{}.partial", archive.filename().string(), ::getpid(), attempt);
}

// The archive being written beside its target, locked while written and recorded in
// the application's own folder, so that a later clean-up can tell a killed export's
// leftover from the user's file of that name. A name something else has is passed over,
// never removed. The temporary's name goes at the end unless it was renamed over the target.
class ArchiveTemporary
{
public:
    ArchiveTemporary(const std::filesystem::path& archive, const std::filesystem::path& workRecords)
        : record(workRecords)
    {
        constexpr int attempts = 16;
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            path = numberedTemporaryPath(archive, attempt);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                failArchive(archive, std::error_code(errno, std::generic_category()).message());
            ::close(fd);
            if (lock.claim(path))
            {
                record.note(path);
                return;
            }
        }
        failArchive(archive, fmt::format("no name is free for its temporary file beside it; {} and the names after "
                                         "it are taken",
                                         ::temporaryArchivePath(archive).string()));
    }
    ~ArchiveTemporary()
    {
        if (lock.names(path))
            ::unlink(path.c_str());
    }
    ArchiveTemporary(const ArchiveTemporary&) = delete;
    ArchiveTemporary& operator=(const ArchiveTemporary&) = delete;

    std::filesystem::path path;

private:
    // Goes last, once the temporary's name is gone.
    kovani::platform::WorkRecord record;
    kovani::platform::WorkEntryLock lock;
};
} // namespace

std::filesystem::path soundArchivePath(const std::filesystem::path& exportFolder)
{
    auto archive = exportFolder;
    return archive.replace_extension(".sound-zip");
}

std::filesystem::path temporaryArchivePath(const std::filesystem::path& archive)
{
    return archive.parent_path() / fmt::format(".{}.{}.partial", archive.filename().string(), ::getpid());
}

void packSoundArchive(const std::filesystem::path& folder, const std::filesystem::path& archive, double& progress,
                      const std::filesystem::path& workRecords)
{
    const auto root = toJuceFile(folder);
    const auto files = root.findChildFiles(juce::File::findFiles, true, "*");
    std::vector<ZipEntry> entries;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& file = files.getReference(i);
        auto stored = file.getRelativePathFrom(root).replaceCharacter('\\', '/');
        if (stored.isEmpty())
            stored = file.getFileName();
        const auto path = std::filesystem::path(file.getFullPathName().toStdString());
        const double reached = (i + 0.5) / files.size();
        entries.push_back({stored.toStdString(),
                           [path, reached, &progress]
                           {
                               progress = reached;
                               return readFileEntry(path);
                           },
                           archiveCompressionLevel, file.getLastModificationTime().toMilliseconds()});
    }

    // What exports and saves killed on the way left, wherever they were.
    kovani::platform::removeRecordedLeftovers(workRecords);
    ArchiveTemporary temporary(archive, workRecords);
    try
    {
        // Written and flushed to the disk before the rename, which never publishes a partial file.
        writeZipArchive(temporary.path, entries);
    }
    catch (const std::exception& failure)
    {
        failArchive(archive, failure.what());
    }

    std::error_code error;
    std::filesystem::rename(temporary.path, archive, error);
    if (error)
        failArchive(archive, error.message());
}
