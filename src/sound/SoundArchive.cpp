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

void packSoundArchive(const std::filesystem::path& folder, const std::filesystem::path& archive, double& progress)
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

    const auto temporary = temporaryArchivePath(archive);
    // A leftover of an earlier run of this process is replaced; anything else there stops us.
    std::error_code error;
    const auto existing = std::filesystem::symlink_status(temporary, error);
    if (existing.type() == std::filesystem::file_type::regular ||
        existing.type() == std::filesystem::file_type::symlink)
        std::filesystem::remove(temporary, error);

    // Archives of exports that were killed on the way; a live export holds its lock.
    kovani::platform::removeStaleWorkEntries(temporary.parent_path(), kovani::platform::WorkEntryKind::file,
                                             kovani::platform::isSoundArchivePartialName);
    kovani::platform::WorkEntryLock temporaryLock;
    const int created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (created < 0)
        failArchive(archive, std::error_code(errno, std::generic_category()).message());
    ::close(created);
    if (!temporaryLock.claim(temporary))
        failArchive(archive, "its temporary file was removed while it was created");

    const auto discardTemporary = [&temporary]
    {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ignored)))
            std::filesystem::remove(temporary, ignored);
    };

    try
    {
        // Written and flushed to the disk before the rename, which never publishes a partial file.
        writeZipArchive(temporary, entries);
    }
    catch (const std::exception& failure)
    {
        discardTemporary();
        failArchive(archive, failure.what());
    }

    std::filesystem::rename(temporary, archive, error);
    if (error)
    {
        discardTemporary();
        failArchive(archive, error.message());
    }
}
