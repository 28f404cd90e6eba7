/*
 * Packs a folder tree into one zip archive that takes the target's name only once it is complete.
 * writeKitArchive walks the folder and lists the entries with their sizes, then writeZipArchive
 * draws each file's bytes through a ProgressInputStream, whose byte counts drive the progress
 * value. The size measured in the walk binds the stream: a file that differs when it is read ends
 * the export with an exception. The archive grows under a temporary name, and the target is
 * checked both before the work and again just before publishing.
 */
#include "studio/transfer/KitArchive.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/ZipWriter.h"
#include "platform/ExclusivePublish.h"
#include "platform/WorkEntries.h"
#include "platform/WorkRecords.h"
#include "platform/WorkNames.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kovani::studio
{
namespace kit_archive_detail
{
ProgressInputStream::ProgressInputStream(juce::File sourceFile, juce::int64 expectedSizeInBytes,
                                         std::function<void(juce::int64)> onBytesRead)
    : source(std::move(sourceFile)), expectedSize(expectedSizeInBytes), onRead(std::move(onBytesRead))
{
}

juce::int64 ProgressInputStream::getTotalLength()
{
    return expectedSize;
}

bool ProgressInputStream::isExhausted()
{
    openIfNeeded();
    return position == expectedSize;
}

int ProgressInputStream::read(void* destination, int maximumCount)
{
    // An empty file is opened too, ahead of the early return, so one that has grown since the walk
    // is refused instead of being stored as empty.
    openIfNeeded();
    if (maximumCount <= 0 || position == expectedSize)
        return 0;
    // A read stops at the expected size: with 100 bytes expected and 90 delivered, a 64-byte
    // buffer gets 10. As wanted is then at least 1, a count below 1 means an early end or a read
    // error, not a normal finish.
    const auto wanted = static_cast<int>(std::min<juce::int64>(maximumCount, expectedSize - position));
    const int count = input->read(destination, wanted);
    if (count < 1 || input->getStatus().failed())
        throw std::runtime_error("Could not read kit source: " + source.getFullPathName().toStdString());
    position += count;
    if (onRead)
        onRead(count);
    return count;
}

juce::int64 ProgressInputStream::getPosition()
{
    return position;
}

bool ProgressInputStream::setPosition(juce::int64 newPosition)
{
    // Only the position already reached is accepted, because a jump would put the byte count out
    // of step with the file.
    return newPosition == position;
}

void ProgressInputStream::openIfNeeded()
{
    if (input == nullptr)
    {
        input = std::make_unique<juce::FileInputStream>(source);
        if (!input->openedOk())
            input.reset();
    }
    // The size is compared on each call, not just the first, so a change between two reads also
    // stops the archive.
    if (input == nullptr || input->getTotalLength() != expectedSize)
        throw std::runtime_error("Could not open kit source or its size changed: " +
                                 source.getFullPathName().toStdString());
}
} // namespace kit_archive_detail

namespace
{
std::filesystem::path toPath(const juce::File& file)
{
    return std::filesystem::path(file.getFullPathName().toStdString());
}

// The archive being written beside its target, "<name>_temp<hex>.kit-zip".
std::filesystem::path kitArchiveTemporaryName(const juce::File& target)
{
    const auto name = kovani::platform::randomHexName(target.getFileNameWithoutExtension().toStdString() + "_temp", 8) +
                      target.getFileExtension().toStdString();
    return toPath(target).parent_path() / name;
}

void guardTarget(const juce::File& archiveFile, bool overwrite)
{
    // The existence test comes first even when overwrite is set, because it throws for a folder or
    // a link: consent covers replacing a regular file and nothing else.
    if (kitArchiveTargetExists(archiveFile) && !overwrite)
        throw std::runtime_error("Archive already exists. Export again to confirm overwriting: " +
                                 archiveFile.getFullPathName().toStdString());
}
} // namespace

bool kitArchiveTargetExists(const juce::File& archiveFile)
{
    const auto path = toPath(archiveFile);
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a regular file reaches the final throw
    // instead of passing for an archive that may be replaced.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::runtime_error("Could not inspect kit archive '" + path.string() + "': " + error.message());
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (status.type() == std::filesystem::file_type::regular)
        return true;
    throw std::runtime_error("Kit archive target is not a regular file: '" + path.string() + "'");
}

void writeKitArchive(const juce::File& exportFolder, const juce::File& archiveFile, bool overwrite, double& progress,
                     const std::function<void(double)>& onProgress, const std::filesystem::path& workRecords)
{
    guardTarget(archiveFile, overwrite);
    if (!exportFolder.isDirectory())
        throw std::runtime_error("Kit export folder does not exist: " + exportFolder.getFullPathName().toStdString());

    auto report = [&progress, &onProgress](double value)
    {
        progress = value;
        if (onProgress)
            onProgress(value);
    };

    juce::int64 totalBytes = 0;
    juce::int64 bytesRead = 0;
    auto countBytes = [&](juce::int64 count)
    {
        bytesRead += count;
        // Packing stops at 0.999 because 1.0 is kept for a published archive. With 400 of 1000
        // bytes read the value is 0.4.
        report(totalBytes <= 0 ? 0.0
                               : std::min(0.999, static_cast<double>(bytesRead) / static_cast<double>(totalBytes)));
    };

    std::vector<ZipEntry> entries;
    // Links are refused wherever they are, folders included, as the upload refuses
    // them: a link could pull files from outside the kit into the archive.
    for (const auto& entry : juce::RangedDirectoryIterator(exportFolder, true, "*", juce::File::findFilesAndDirectories,
                                                           juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        // This has to precede the folder test below, or a linked folder would be skipped without a
        // message.
        if (file.isSymbolicLink())
            throw std::runtime_error("Kit source must be a regular file: " + file.getFullPathName().toStdString());
        if (entry.isDirectory())
            continue;
        std::error_code error;
        const auto size = std::filesystem::file_size(toPath(file), error);
        // An unreadable size counts as 0 for now. When the entry is read, openIfNeeded compares
        // that 0 with the real size and throws unless the file opens and is empty.
        const auto expected = error ? juce::int64(0) : static_cast<juce::int64>(size);
        totalBytes += expected;
        const auto name = file.getRelativePathFrom(exportFolder).replaceCharacter('\\', '/');
        // The shared pointer lets the reader be copied while its copies advance one stream.
        // countBytes is held by reference, so the entries must not be used after this function
        // returns.
        entries.push_back({name.toStdString(),
                           [file, expected, &countBytes]
                           {
                               auto stream = std::make_shared<kit_archive_detail::ProgressInputStream>(file, expected,
                                                                                                       countBytes);
                               return ZipEntryReader(
                                   [stream](char* destination, std::size_t capacity)
                                   {
                                       // The stream counts in int, so the capacity is capped at 1
                                       // << 30 before the cast; a larger buffer is filled in
                                       // several reads.
                                       const auto count = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
                                       return static_cast<std::size_t>(stream->read(destination, count));
                                   });
                           },
                           9, file.getLastModificationTime().toMilliseconds()});
    }
    report(0.0);

    // What exports and saves killed on the way left, wherever they were; nothing in the
    // destination is taken for a leftover by its name.
    kovani::platform::removeRecordedLeftovers(workRecords);
    kovani::platform::RecordedTemporaryFile temporary([&](int) { return kitArchiveTemporaryName(archiveFile); }, 16,
                                                      workRecords);
    const auto archiveText = archiveFile.getFullPathName().toStdString();
    // The reason goes with the path: a full disk or a missing permission is the user's to mend.
    const auto cannotWrite = [&](const std::string& reason)
    { return std::runtime_error("Could not write kit archive: " + archiveText + ": " + reason); };
    if (temporary.path().empty())
        throw cannotWrite(temporary.error ? temporary.error.message()
                                          : "no name is free for its temporary file beside it");
    try
    {
        writeZipArchive(temporary.path(), entries);
    }
    catch (const ZipWriteError& failure)
    {
        throw cannotWrite(failure.reason() ? failure.reason().message() : failure.what());
    }
    report(0.999);
    temporary.unmark();

    // Packing can take long, so the target is looked at again: a file that appeared meanwhile
    // still needs consent, and a link or folder is still refused.
    guardTarget(archiveFile, overwrite);
    if (overwrite)
    {
        std::error_code error;
        // rename replaces whatever file has the name. Without consent the other branch is needed,
        // since a file created just after the check above would be lost here.
        std::filesystem::rename(temporary.path(), toPath(archiveFile), error);
        if (error)
            throw std::runtime_error("Could not replace kit archive: " + archiveText);
    }
    else if (auto error = kovani::platform::publishFileExclusively(temporary.path(), toPath(archiveFile)))
    {
        throw std::runtime_error("Could not publish kit archive '" + archiveText + "': " + error.message());
    }
    report(1.0);
}
} // namespace kovani::studio
