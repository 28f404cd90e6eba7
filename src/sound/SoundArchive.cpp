/*
 * Turns a folder tree into one zip file that appears under its final name only once it is
 * complete. packSoundArchive lists the files as entries whose callbacks read the contents when
 * called, claims a temporary name beside the target, has the zip written there and renames it over
 * the target. Failures to claim, write or rename go through failArchive, so the message names the
 * target and not the temporary.
 */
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
    // For Kick.sound-zip in process 4242, attempt 1 gives .Kick.sound-zip.4242-1.partial. Staying
    // in the target's own folder lets the later rename replace the target in one step.
    return archive.parent_path() / fmt::format(".{}.{}-{}.partial", archive.filename().string(), ::getpid(), attempt);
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
        // Four files give 0.125, 0.375, 0.625 and 0.875: the value never reaches 1, which is left
        // for the caller to report.
        const double reached = (i + 0.5) / files.size();
        // The callback runs after this loop has ended, so path and reached are held by value;
        // progress is held by reference and must outlive the entries.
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
    // A name something else has is passed over, never removed.
    kovani::platform::RecordedTemporaryFile temporary(
        [&](int attempt) { return numberedTemporaryPath(archive, attempt); }, 16, workRecords);
    // An empty path means no name could be claimed: either the system reported an error, or all 16
    // names were taken.
    if (temporary.path().empty())
        failArchive(archive, temporary.error ? temporary.error.message()
                                             : fmt::format("no name is free for its temporary file beside it; {} and "
                                                           "the names after it are taken",
                                                           ::temporaryArchivePath(archive).string()));
    try
    {
        // Written and flushed to the disk before the rename, which never publishes a partial file.
        writeZipArchive(temporary.path(), entries);
    }
    catch (const std::exception& failure)
    {
        failArchive(archive, failure.what());
    }

    temporary.unmark();
    std::error_code error;
    // The overload with an error code does not throw, so a failed rename is also reported through
    // failArchive.
    std::filesystem::rename(temporary.path(), archive, error);
    if (error)
        failArchive(archive, error.message());
}
