#include "pluginhost/engine/CaptureLeftovers.h"

#include "common/Json.h"
#include "platform/FileRead.h"

#include <rapidjson/document.h>

#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kovani::pluginhost
{
namespace
{
namespace fs = std::filesystem;

constexpr std::string_view kitExtension = ".k-studio-kit";
constexpr std::string_view soundExtension = ".k-studio";

// The paths that kit and sound project files directly in a folder name: every text
// value, read relative to the folder, since either format may name a file anywhere.
struct FolderReferences
{
    std::vector<fs::path> paths;
    bool unreadable = false;

    bool reachInto(const fs::path& candidate) const
    {
        if (unreadable)
            return true;
        for (const auto& path : paths)
        {
            const auto relative = path.lexically_relative(candidate);
            if (!relative.empty() && *relative.begin() != "..")
                return true;
        }
        return false;
    }
};

void collectTexts(const rapidjson::Value& value, const fs::path& base, std::vector<fs::path>& into)
{
    if (value.IsString() && value.GetStringLength() != 0)
        into.push_back((base / fs::path(std::string(value.GetString(), value.GetStringLength()))).lexically_normal());
    else if (value.IsArray())
        for (const auto& element : value.GetArray())
            collectTexts(element, base, into);
    else if (value.IsObject())
        for (const auto& member : value.GetObject())
            collectTexts(member.value, base, into);
}

FolderReferences referencesIn(const fs::path& folder)
{
    FolderReferences references;
    std::error_code error;
    const auto base = fs::absolute(folder, error).lexically_normal();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const auto name = it->path().filename().native();
        if (!name.ends_with(kitExtension) && !name.ends_with(soundExtension))
            continue;
        const auto content = platform::readRegularFile(it->path(), platform::maxDocumentBytes);
        rapidjson::Document document;
        if (content.problem != platform::FileReadProblem::none || parseJson(document, content.bytes).IsError())
        {
            // A kit or sound that cannot be read may reference anything: keep it all.
            references.unreadable = true;
            continue;
        }
        collectTexts(document, base, references.paths);
    }
    if (error)
        references.unreadable = true;
    return references;
}

// Thrown from inside the lock to keep an entry that turned out to be the user's.
struct KeepEntry
{
};
} // namespace

void markCaptureUnfinished(const juce::File& folder)
{
    const auto marker = folder.getChildFile(unfinishedCaptureMarkerName);
    if (!marker.replaceWithText("A capture that is not yet part of a sound or a kit.\n"))
        throw std::runtime_error(("Could not mark the capture folder: " + folder.getFullPathName()).toStdString());
}

void markCaptureHandedOver(const juce::File& folder)
{
    folder.getChildFile(unfinishedCaptureMarkerName).deleteFile();
}

bool isUnfinishedCapture(const fs::path& folder)
{
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(folder / unfinishedCaptureMarkerName, error));
}

void removeStaleCaptureWork(const fs::path& folder, const std::function<bool(std::string_view)>& isCaptureFolderName)
{
    try
    {
        platform::removeStaleWorkEntries(folder, platform::WorkEntryKind::folder, platform::isCaptureWorkName);
        std::optional<FolderReferences> references;
        platform::removeStaleWorkEntries(
            folder, platform::WorkEntryKind::folder,
            [&isCaptureFolderName](std::string_view name)
            { return !platform::isCaptureWorkName(name) && isCaptureFolderName(name); },
            [&](const fs::path& entry)
            {
                // Decided while the entry's lock is held: no owner can hand it over meanwhile.
                if (!isUnfinishedCapture(entry))
                    throw KeepEntry{};
                if (!references)
                    references = referencesIn(folder);
                std::error_code error;
                if (references->reachInto(fs::absolute(entry, error).lexically_normal()))
                    throw KeepEntry{};
            });
    }
    catch (...)
    {
        // A folder that cannot be listed keeps everything.
    }
}

void removeStaleCaptureWorkInKitFolder(const fs::path& kitFolder)
{
    const auto anyName = [](std::string_view) { return true; };
    removeStaleCaptureWork(kitFolder, anyName);
    std::error_code error;
    for (fs::directory_iterator it(kitFolder, error), end; !error && it != end; it.increment(error))
    {
        std::error_code status;
        if (fs::is_directory(it->symlink_status(status)) && !platform::isWorkEntryName(it->path().filename().native()))
            removeStaleCaptureWork(it->path(), anyName);
    }
}
} // namespace kovani::pluginhost
