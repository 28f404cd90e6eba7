#include "sound/SoundArchive.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <juce_core/juce_core.h>
#include <unistd.h>

namespace
{
constexpr int archiveStreamBufferSize = 32768;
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
    juce::ZipFile::Builder builder;
    for (const auto& file : root.findChildFiles(juce::File::findFiles, true, "*"))
    {
        auto stored = file.getRelativePathFrom(root).replaceCharacter('\\', '/');
        if (stored.isEmpty())
            stored = file.getFileName();
        builder.addFile(file, archiveCompressionLevel, stored);
    }

    const auto temporary = temporaryArchivePath(archive);
    // A leftover of an earlier run of this process is replaced; anything else there stops us.
    std::error_code error;
    const auto existing = std::filesystem::symlink_status(temporary, error);
    if (existing.type() == std::filesystem::file_type::regular ||
        existing.type() == std::filesystem::file_type::symlink)
        std::filesystem::remove(temporary, error);

    const auto discardTemporary = [&temporary]
    {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ignored)))
            std::filesystem::remove(temporary, ignored);
    };

    {
        juce::FileOutputStream stream(toJuceFile(temporary), archiveStreamBufferSize);
        if (!stream.openedOk())
            failArchive(archive, stream.getStatus().getErrorMessage().toStdString());

        const bool packed = builder.writeToStream(stream, &progress);
        stream.flush(); // also waits for the disk, so the rename never publishes a partial file
        if (!packed || stream.getStatus().failed())
        {
            const auto reason = packed ? stream.getStatus().getErrorMessage().toStdString()
                                       : std::string("a file of the export could not be read");
            discardTemporary();
            failArchive(archive, reason);
        }
    }

    std::filesystem::rename(temporary, archive, error);
    if (error)
    {
        discardTemporary();
        failArchive(archive, error.message());
    }
}
