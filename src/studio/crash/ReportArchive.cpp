/*
 * Builds the diagnostic ZIP of one session in three stages: gather entries in memory, write them
 * to a temporary file, then check that file and rename it over the target. Entries carry a
 * function that yields their content, so report files are queued by path while the JSON and README
 * text travels inside its entry. Each stage can end the build by returning a sentence for the
 * user, and an empty string means the new ZIP is in place.
 */
#include "studio/crash/ReportArchive.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/ZipWriter.h"
#include "studio/crash/CrashFiles.h"

namespace kovani::studio::crash
{
namespace
{
// The file's text limited to its first characters; only as many bytes are read as
// that many characters can take, so a huge file costs nothing.
juce::String loadTextStart(const juce::File& file, int characters)
{
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return {};
    juce::MemoryBlock bytes;
    // A character takes at most 4 bytes in UTF-8, and the 8 spare bytes leave room for a byte
    // order mark. For 16384 characters this reads at most 65544 bytes; plain ASCII then yields too
    // many characters, which the substring cuts.
    stream.readIntoMemoryBlock(bytes, static_cast<ssize_t>(characters) * 4 + 8);
    return juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()))
        .substring(0, characters);
}

bool isPlainFile(const juce::File& file)
{
    // existsAsFile also accepts a link to a file, so the second test keeps a link in the session
    // folder from pulling a file from elsewhere into the ZIP.
    return file.existsAsFile() && !file.isSymbolicLink();
}

// A temporary name beside the target that the report listing never matches.
juce::File temporaryFileFor(const juce::File& target)
{
    // Staying in the target's folder keeps the later rename within one file system, which it needs
    // to replace the target in one step. The fresh Uuid keeps two runs from writing to the same
    // name.
    return target.getSiblingFile("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp");
}

constexpr int reportCompressionLevel = 6;

void addText(std::vector<ZipEntry>& entries, const juce::String& name, const juce::String& text)
{
    // The lambda owns a copy of the text, so the entry stays usable after the caller's string is
    // gone.
    entries.push_back({name.toStdString(), [utf8 = text.toStdString()] { return readTextEntry(utf8); },
                       reportCompressionLevel, juce::Time::currentTimeMillis()});
}
} // namespace

juce::String reportReadmeText(bool hasReportFiles)
{
    // The caller passes the same condition that it stores as "nativeCrashReportAvailable", so the
    // README and the JSON cannot disagree.
    juce::String text = "Kovani Studio diagnostic report\n\nSend this ZIP privately to the Kovani tester coordinator. "
                        "Include what you were doing, the plug-in name/version, and steps to reproduce the "
                        "problem.\n\n";
    if (hasReportFiles)
        text += "The native crash report is included. Build details identify the executable and matching private "
                "symbols.\n\n";
    else
        text += "Studio did not finish its previous session normally. No native crash report was available when this "
                "ZIP was created. A forced quit, power loss, or an early crash can cause this; this alone does not "
                "prove that Studio crashed.\n\n";
    text += "Project and audio files are not added to this archive. Native reports can contain file paths, and "
            "Windows dumps can contain fragments of process memory. Nothing is uploaded automatically.\n";
    return text;
}

juce::String buildReportArchive(const juce::File& sessionFolder, const juce::var& sessionMetadata,
                                const juce::Array<juce::File>& reportFiles, const juce::File& targetZip)
{
    // A juce::var shares its object between copies; without the clone the two properties set below
    // would also appear in the caller's metadata.
    const auto metadata = sessionMetadata.clone();
    auto* object = metadata.getDynamicObject();
    if (object == nullptr)
        return "The crash session metadata could not be read.";

    object->setProperty("nativeCrashReportAvailable", !reportFiles.isEmpty());
    object->setProperty("archiveCreatedUtc", juce::Time::getCurrentTime().toISO8601(true));

    std::vector<ZipEntry> entries;
    addText(entries, "build-and-session.json", juce::String(jsonFileText(metadata)));
    addText(entries, "README.txt", reportReadmeText(!reportFiles.isEmpty()));

    for (const auto& file : reportFiles)
    {
        // One unusable report fails the whole build instead of being left out, since the README
        // and the JSON already state that reports are included.
        if (!file.existsAsFile() || file.isSymbolicLink() || file.getSize() <= 0)
            return "A native crash report could not be read: " + file.getFileName();
        // The entry below holds just the path, so opening the file here lets the message name it;
        // a failure during writing gives a general sentence.
        if (!juce::FileInputStream(file).openedOk())
            return "A native crash report could not be opened: " + file.getFileName();
        const auto path = std::filesystem::path(file.getFullPathName().toStdString());
        entries.push_back({("native/" + file.getFileName()).toStdString(), [path] { return readFileEntry(path); },
                           reportCompressionLevel, file.getLastModificationTime().toMilliseconds()});
    }

    // Both status texts are optional: when one is missing or is a link, the ZIP is built without
    // it.
    const auto statusText = sessionFolder.getChildFile("windows-dump-error.txt");
    if (isPlainFile(statusText))
        addText(entries, "capture-status.txt", loadTextStart(statusText, maxCopiedTextCharacters));
    const auto exceptionText = sessionFolder.getChildFile("windows-crash.txt");
    if (isPlainFile(exceptionText))
        addText(entries, "windows-exception.txt", loadTextStart(exceptionText, maxCopiedTextCharacters));

    const auto temporary = temporaryFileFor(targetZip);
    const auto problem = [&]() -> juce::String
    {
        try
        {
            writeZipArchive(temporary.getFullPathName().toStdString(), entries);
        }
        catch (const std::exception&)
        {
            return "Could not write the crash-report ZIP. Check the available disk space.";
        }
        return {};
    }();
    if (problem.isNotEmpty())
    {
        // A failed write can leave a partial file behind, and its random name means no later run
        // would overwrite it.
        temporary.deleteFile();
        return problem;
    }

    {
        // Reading the entry list back shows that the archive's directory is usable. The JSON and
        // the README are added on every build, so fewer than two entries mean a bad file. The
        // block closes the reader before the rename.
        juce::ZipFile written(temporary);
        if (written.getNumEntries() < 2 || written.getEntry("build-and-session.json") == nullptr)
        {
            temporary.deleteFile();
            return "Could not verify the crash-report ZIP.";
        }
    }

    // A rename replaces the old ZIP in one step; it is never deleted first.
    if (std::rename(temporary.getFullPathName().toRawUTF8(), targetZip.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return "Could not save the crash-report ZIP in " + targetZip.getParentDirectory().getFullPathName();
    }
    return {};
}
} // namespace kovani::studio::crash
