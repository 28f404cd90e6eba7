#include "kitdocument/NewDraft.h"

#include <stdexcept>
#include <system_error>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include "kitdocument/DraftFolder.h"
#include "kitdocument/FolderGuard.h"
#include "kitdocument/KitDocument.h"
#include "platform/FileRead.h"
#include "platform/SaveTemporaries.h"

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

// Whether the folder holds only what New Kit writes before the marker: the empty
// kit, exactly as written, and temporaries of the kit file or the marker.
bool holdsOnlyAnUnfinishedNewKit(const fs::path& folder)
{
    const auto emptyKitText = serializeJson(emptyKit(), draftKitFileName);
    for (const auto& entry : fs::directory_iterator(folder))
    {
        const auto name = entry.path().filename().string();
        const auto status = entry.symlink_status();
        if (!fs::is_regular_file(status))
            return false;
        if (name == draftKitFileName)
        {
            const auto content = kovani::platform::readRegularFile(entry.path(), emptyKitText.size() + 1);
            if (content.problem != kovani::platform::FileReadProblem::none || content.bytes != emptyKitText)
                return false;
        }
        else if (!kovani::platform::isSaveTemporaryOf(name, draftKitFileName) &&
                 !kovani::platform::isSaveTemporaryOf(name, draftMarkerFileName))
            return false;
    }
    return true;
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
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        {
            const auto folder = it->path();
            const auto kitFile = folder / draftKitFileName;
            std::error_code status;
            if (!isLowerCaseDashedUuidText(folder.filename().string()) ||
                !fs::is_directory(fs::symlink_status(folder, status)) ||
                fs::exists(fs::symlink_status(folder / draftMarkerFileName, status)))
                continue;
            try
            {
                const auto lock = acquireDraftLock(kitFile);
                if (lock != nullptr && holdsOnlyAnUnfinishedNewKit(folder))
                    fs::remove_all(folder, status);
            }
            catch (const std::exception&)
            {
                // Whatever cannot be read stays.
            }
        }
    }
    catch (const std::exception&)
    {
        // A draft root that cannot be listed keeps everything.
    }
}
} // namespace kitdocument
