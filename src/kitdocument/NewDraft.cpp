#include "kitdocument/NewDraft.h"

#include <stdexcept>
#include <system_error>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include "kitdocument/DraftFolder.h"
#include "kitdocument/FolderGuard.h"
#include "kitdocument/KitDocument.h"

namespace fs = std::filesystem;

namespace kitdocument
{
fs::path createDraftKit(const fs::path& applicationDataFolder)
{
    const auto root = draftRoot(applicationDataFolder);
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(root, error)))
        throw std::runtime_error("The draft folder cannot be a symbolic link.");
    fs::create_directories(root);

    const auto id = juce::Uuid().toDashedString().toLowerCase().toStdString();
    const auto folder = root / id;
    if (!fs::create_directory(folder))
        throw std::runtime_error("Cannot create the temporary kit folder.");
    FolderGuard guard(folder);

    rapidjson::Document kit(rapidjson::kObjectType);
    auto& allocator = kit.GetAllocator();
    kit.AddMember("name", "Untitled Kit", allocator);
    kit.AddMember("instruments", rapidjson::Value(rapidjson::kArrayType), allocator);
    const auto kitFile = folder / draftKitFileName;
    writeJsonFile(kitFile, kit);

    rapidjson::Document marker(rapidjson::kObjectType);
    marker.AddMember("format", 1, marker.GetAllocator());
    marker.AddMember("id", rapidjson::Value(id.c_str(), marker.GetAllocator()), marker.GetAllocator());
    marker.AddMember("kitFile", rapidjson::StringRef(draftKitFileName), marker.GetAllocator());
    writeJsonFile(folder / draftMarkerFileName, marker);

    guard.keep();
    return kitFile;
}
} // namespace kitdocument
