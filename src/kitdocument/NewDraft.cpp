#include "kitdocument/NewDraft.h"

#include <stdexcept>
#include <system_error>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include "kitdocument/DraftFolder.h"
#include "kitdocument/FolderGuard.h"
#include "kitdocument/KitDocument.h"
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

} // namespace

fs::path createDraftKit(const fs::path& applicationDataFolder)
{
    const auto root = draftRoot(applicationDataFolder);
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(root, error)))
        throw std::runtime_error("The draft folder cannot be a symbolic link.");
    fs::create_directories(root);

    const auto id = juce::Uuid().toDashedString().toLowerCase().toStdString();
    const auto folder = root / id;
    // Held until the marker is written: start-up never takes a draft being made for a leftover.
    const auto lock = acquireDraftLock(folder / draftKitFileName);
    if (!fs::create_directory(folder))
        throw std::runtime_error("Cannot create the temporary kit folder.");
    FolderGuard guard(folder);

    const auto kitFile = folder / draftKitFileName;
    writeJsonFile(kitFile, emptyKit());

    rapidjson::Document marker(rapidjson::kObjectType);
    marker.AddMember("format", 1, marker.GetAllocator());
    marker.AddMember("id", rapidjson::Value(id.c_str(), marker.GetAllocator()), marker.GetAllocator());
    marker.AddMember("kitFile", rapidjson::StringRef(draftKitFileName), marker.GetAllocator());
    writeJsonFile(folder / draftMarkerFileName, marker);

    guard.keep();
    return kitFile;
}

void removeIncompleteDrafts(const fs::path& applicationDataFolder)
{
    try
    {
        const auto root = draftRoot(applicationDataFolder);
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(root, error)))
            return;
        kovani::platform::removeStaleWorkEntries(root, kovani::platform::WorkEntryKind::folder, isDiscardedDraftName);
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        {
            const auto folder = it->path();
            std::error_code status;
            if (!isLowerCaseDashedUuidText(folder.filename().string()) ||
                !fs::is_directory(fs::symlink_status(folder, status)) ||
                fs::exists(fs::symlink_status(folder / draftMarkerFileName, status)))
                continue;
            try
            {
                // A draft without its marker is never offered again; while a New Kit
                // makes one, it holds the draft's lock.
                const auto lock = acquireDraftLock(folder / draftKitFileName);
                if (lock == nullptr)
                    continue;
                fs::remove_all(folder, status);
                if (!status)
                    lock->unlockAndRemove();
            }
            catch (const std::exception&)
            {
                // Whatever cannot be removed stays.
            }
        }
    }
    catch (const std::exception&)
    {
        // A draft root that cannot be listed keeps everything.
    }
}
} // namespace kitdocument
