#include "pluginhost/engine/CaptureLeftovers.h"

#include "common/Json.h"
#include "common/Log.h"
#include "platform/FileRead.h"
#include "platform/SaveTemporaries.h"

#include <rapidjson/document.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

void addReferencesIn(const fs::path& folder, FolderReferences& references)
{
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
}

// The temporary an earlier version wrote the marker through: "." + marker + "_temp" +
// digits + marker.
bool isMarkerTemporaryName(std::string_view name)
{
    const std::string_view marker = unfinishedCaptureMarkerName;
    return name.size() > 1 + 2 * marker.size() && name.front() == '.' && name.substr(1).starts_with(marker) &&
           name.substr(1 + marker.size()).starts_with("_temp") && name.ends_with(marker);
}

// The marker was written first, so a folder killed while writing it holds nothing but
// the temporary: a folder with more in it is not looked through (a sound's folder may
// hold thousands of takes).
bool holdsOnlyMarkerTemporary(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error || it == fs::directory_iterator() || !isMarkerTemporaryName(it->path().filename().native()))
        return false;
    it.increment(error);
    return !error && it == fs::directory_iterator();
}

// Thrown from inside the lock to keep an entry that turned out to be the user's.
struct KeepEntry
{
};
} // namespace

void markCaptureUnfinished(const juce::File& folder)
{
    const auto marker = fs::path(folder.getChildFile(unfinishedCaptureMarkerName).getFullPathName().toStdString());
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        if (errno == EEXIST && isUnfinishedCapture(marker.parent_path()))
            return;
        throw std::runtime_error(("Could not mark the capture folder: " + folder.getFullPathName()).toStdString());
    }
    constexpr std::string_view text = "A capture that is not yet part of a sound or a kit.\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        throw std::runtime_error(("Could not mark the capture folder: " + folder.getFullPathName()).toStdString());
}

juce::File createCaptureReservation(const juce::File& parent, platform::WorkEntryLock& lock)
{
    constexpr platform::TemporaryNameShape shape{"", 32, "0123456789abcdef"};
    const auto reservation =
        fs::path(parent.getFullPathName().toStdString()) / platform::randomTemporaryName("kovani-capture-new-", shape);
    platform::createLockedFolder(reservation, lock);
    const juce::File folder(juce::String(reservation.string()));
    try
    {
        markCaptureUnfinished(folder);
    }
    catch (...)
    {
        folder.deleteRecursively();
        lock.release();
        throw;
    }
    return folder;
}

void markCaptureHandedOver(const juce::File& folder)
{
    folder.getChildFile(unfinishedCaptureMarkerName).deleteFile();
}

bool isUnfinishedCapture(const fs::path& folder)
{
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(folder / unfinishedCaptureMarkerName, error)) ||
           holdsOnlyMarkerTemporary(folder);
}

void removeStaleCaptureWork(const fs::path& folder, const std::function<bool(std::string_view)>& isCaptureFolderName,
                            const std::vector<fs::path>& referencingFolders)
{
    try
    {
        platform::removeStaleWorkEntries(folder, platform::WorkEntryKind::folder, platform::isCaptureReservationName);
        std::optional<FolderReferences> references;
        platform::removeStaleWorkEntries(
            folder, platform::WorkEntryKind::folder,
            [&isCaptureFolderName](std::string_view name)
            { return platform::isCaptureWorkName(name) || isCaptureFolderName(name); },
            [&](const fs::path& entry)
            {
                // Decided while the entry's lock is held: no owner can hand it over meanwhile.
                // Only what a capture marked as its own goes, a sweep's working folder too:
                // a folder of that name may be the user's.
                if (!isUnfinishedCapture(entry))
                    throw KeepEntry{};
                if (!references)
                {
                    references.emplace();
                    addReferencesIn(folder, *references);
                    for (const auto& referencing : referencingFolders)
                        addReferencesIn(referencing, *references);
                }
                std::error_code error;
                if (references->reachInto(fs::absolute(entry, error).lexically_normal()))
                    throw KeepEntry{};
            },
            "a capture that ended before its sound or its kit took it over, which nothing references");
    }
    catch (...)
    {
        // A folder that cannot be listed keeps everything.
    }
}

namespace
{
// The folders directly in the folder that a capture may have worked in.
std::vector<fs::path> foldersIn(const fs::path& folder)
{
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        std::error_code status;
        if (fs::is_directory(it->symlink_status(status)) && !platform::isWorkEntryName(it->path().filename().native()))
            folders.push_back(it->path());
    }
    return folders;
}
} // namespace

void removeStaleCaptureWorkInKitFolder(const fs::path& kitFolder)
{
    const auto anyName = [](std::string_view) { return true; };
    removeStaleCaptureWork(kitFolder, anyName);
    for (const auto& child : foldersIn(kitFolder))
    {
        removeStaleCaptureWork(child, anyName, {kitFolder});
        for (const auto& grandchild : foldersIn(child))
            removeStaleCaptureWork(grandchild, anyName, {child, kitFolder});
    }
}
} // namespace kovani::pluginhost
