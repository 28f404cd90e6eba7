#include "kitdocument/NewDraft.h"

#include <stdexcept>
#include <system_error>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include "common/Files.h"
#include "log/Log.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/FolderGuard.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/StudioLocks.h"
#include "platform/ExclusivePublish.h"
#include "platform/LocksFolder.h"
#include "platform/WorkEntries.h"

namespace fs = std::filesystem;

namespace kitdocument
{
namespace
{
rapidjson::Document emptyKit()
{
    rapidjson::Document kit(rapidjson::kObjectType);
    auto& allocator = kit.GetAllocator();
    kit.AddMember("name", "Untitled Kit", allocator);
    kit.AddMember("instruments", rapidjson::Value(rapidjson::kArrayType), allocator);
    return kit;
}

// A profile folder that cannot take the new draft (read-only, full) is named with what to do.
std::runtime_error cannotCreateIn(const fs::path& folder, const std::error_code& reason)
{
    return std::runtime_error(withSystemReason("Cannot create a new kit in " + folder.string(), reason) +
                              " New kits are kept there until they are saved: make that folder and the "
                              "folders holding it writable, or free space on their disk, and try again.");
}

} // namespace

fs::path createDraftKit(const fs::path& applicationDataFolder)
{
    const auto root = draftRoot(applicationDataFolder);
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(root, error)))
        throw std::runtime_error("The draft folder cannot be a symbolic link.");
    // A draft is only ever open under its lock: without a locks folder to hold it,
    // New Kit stops here and leaves no draft behind.
    kovani::platform::LocksFolder checked(locksFolder(applicationDataFolder));
    if (fs::create_directories(root, error); error)
        throw cannotCreateIn(root, error);

    const auto id = juce::Uuid().toDashedString().toLowerCase().toStdString();
    const auto folder = root / id;
    // Built under a work name and renamed once its marker is in: a draft folder
    // never exists without its marker, so start-up never has to guess about one.
    const auto building = root / (creatingDraftPrefix + id);
    kovani::platform::WorkEntryLock buildLock;
    try
    {
        kovani::platform::createLockedFolder(building, buildLock);
    }
    catch (const fs::filesystem_error& failure)
    {
        if (failure.code() == std::errc::file_exists)
            throw std::runtime_error("Cannot create the temporary kit folder.");
        throw cannotCreateIn(root, failure.code());
    }
    FolderGuard guard(building);

    writeJsonFile(building / draftKitFileName, emptyKit());

    rapidjson::Document marker(rapidjson::kObjectType);
    marker.AddMember("format", 1, marker.GetAllocator());
    marker.AddMember("id", rapidjson::Value(id.c_str(), marker.GetAllocator()), marker.GetAllocator());
    marker.AddMember("kitFile", rapidjson::StringRef(draftKitFileName), marker.GetAllocator());
    writeJsonFile(building / draftMarkerFileName, marker);

    if (const auto published = kovani::platform::publishFolderExclusively(building, folder))
    {
        if (published == std::errc::file_exists || published == std::errc::directory_not_empty)
            throw std::runtime_error("Cannot create the temporary kit folder.");
        throw cannotCreateIn(root, published);
    }
    guard.keep();
    return folder / draftKitFileName;
}

namespace
{
// A folder named like a draft that fails the marker test is never removed: it may
// hold the user's work. It is named in the log, with what is wrong with its marker.
void logKeptDraftFolder(const fs::path& folder)
{
    std::error_code error;
    const auto marker = folder / draftMarkerFileName;
    if (!fs::exists(fs::symlink_status(marker, error)))
    {
        logLine(LogLevel::warn, "Kept {}: a draft folder without its marker is neither offered nor removed.",
                loggedPath(folder));
        return;
    }
    try
    {
        if (!readDraftMarker(folder / draftKitFileName))
            logLine(LogLevel::warn, "Kept {}: its draft marker or its kit file is not valid.", loggedPath(folder));
    }
    catch (const std::exception& problem)
    {
        logLine(LogLevel::warn, "Kept {}: its draft marker cannot be read ({}).", loggedPath(folder),
                loggedText(problem.what()));
    }
}
} // namespace

std::vector<fs::path> removeIncompleteDrafts(const fs::path& applicationDataFolder)
{
    std::vector<fs::path> drafts;
    try
    {
        const auto root = draftRoot(applicationDataFolder);
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(root, error)))
            return drafts;
        // The drafts' own folder, in the application's profile: what no process holds goes.
        const auto ours = [](const kovani::platform::OpenStaleEntry&)
        { return kovani::platform::StaleEntryVerdict::remove; };
        kovani::platform::removeStaleWorkEntries(root, kovani::platform::WorkEntryKind::folder, isDiscardedDraftName,
                                                 ours, "a draft whose Discard ended before it finished");
        kovani::platform::removeStaleWorkEntries(root, kovani::platform::WorkEntryKind::folder, isCreatingDraftName,
                                                 ours, "a new kit that ended before it was complete");
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        {
            const auto folder = it->path();
            std::error_code status;
            if (!isLowerCaseDashedUuidText(folder.filename().string()) ||
                !fs::is_directory(fs::symlink_status(folder, status)))
                continue;
            if (isManagedDraftFolder(folder / draftKitFileName, applicationDataFolder))
                drafts.push_back(folder);
            else
                logKeptDraftFolder(folder);
        }
    }
    catch (const std::exception&)
    {
        // A draft root that cannot be listed keeps everything.
    }
    return drafts;
}
} // namespace kitdocument
