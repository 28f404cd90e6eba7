#include "studio/crash/ReportArchive.h"

#include <cstdio>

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
    stream.readIntoMemoryBlock(bytes, static_cast<ssize_t>(characters) * 4 + 8);
    return juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()))
        .substring(0, characters);
}

bool isPlainFile(const juce::File& file)
{
    return file.existsAsFile() && !file.isSymbolicLink();
}

// A temporary name beside the target that the report listing never matches.
juce::File temporaryFileFor(const juce::File& target)
{
    return target.getSiblingFile("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp");
}

// The framework's ZIP writer stores whole seconds where the format keeps seconds
// divided by two, which garbles every entry time from 32 seconds on; handing it
// the time with halved seconds stores the real time at the format's 2 s steps.
juce::Time zipEntryTime(juce::Time time)
{
    const int seconds = time.getSeconds();
    return time - juce::RelativeTime::seconds(seconds - seconds / 2);
}

void addText(juce::ZipFile::Builder& builder, const juce::String& name, const juce::String& text)
{
    const auto utf8 = text.toStdString();
    builder.addEntry(new juce::MemoryInputStream(utf8.data(), utf8.size(), true), 6, name,
                     zipEntryTime(juce::Time::getCurrentTime()));
}
} // namespace

juce::String reportReadmeText(bool hasReportFiles)
{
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
    const auto metadata = sessionMetadata.clone();
    auto* object = metadata.getDynamicObject();
    if (object == nullptr)
        return "The crash session metadata could not be read.";

    object->setProperty("nativeCrashReportAvailable", !reportFiles.isEmpty());
    object->setProperty("archiveCreatedUtc", juce::Time::getCurrentTime().toISO8601(true));

    juce::ZipFile::Builder builder;
    addText(builder, "build-and-session.json", juce::String(jsonFileText(metadata)));
    addText(builder, "README.txt", reportReadmeText(!reportFiles.isEmpty()));

    for (const auto& file : reportFiles)
    {
        if (!file.existsAsFile() || file.isSymbolicLink() || file.getSize() <= 0)
            return "A native crash report could not be read: " + file.getFileName();
        auto stream = std::make_unique<juce::FileInputStream>(file);
        if (!stream->openedOk())
            return "A native crash report could not be opened: " + file.getFileName();
        builder.addEntry(stream.release(), 6, "native/" + file.getFileName(),
                         zipEntryTime(file.getLastModificationTime()));
    }

    const auto statusText = sessionFolder.getChildFile("windows-dump-error.txt");
    if (isPlainFile(statusText))
        addText(builder, "capture-status.txt", loadTextStart(statusText, maxCopiedTextCharacters));
    const auto exceptionText = sessionFolder.getChildFile("windows-crash.txt");
    if (isPlainFile(exceptionText))
        addText(builder, "windows-exception.txt", loadTextStart(exceptionText, maxCopiedTextCharacters));

    const auto temporary = temporaryFileFor(targetZip);
    const auto problem = [&]() -> juce::String
    {
        juce::FileOutputStream output(temporary);
        if (output.failedToOpen() || !builder.writeToStream(output, nullptr))
            return "Could not write the crash-report ZIP. Check the available disk space.";
        output.flush();
        if (output.getStatus().failed())
            return output.getStatus().getErrorMessage();
        return {};
    }();
    if (problem.isNotEmpty())
    {
        temporary.deleteFile();
        return problem;
    }

    {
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
