#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <juce_audio_basics/juce_audio_basics.h>

#include "platform/WorkEntries.h"
#include "sound/FatSample.h"

// Deletes the folder with everything in it when armed, whatever ends the export.
// The folder is locked meanwhile, so that start-up tells a killed export's folder.
struct TemporaryFolderGuard
{
    TemporaryFolderGuard() = default;
    TemporaryFolderGuard(const TemporaryFolderGuard&) = delete;
    TemporaryFolderGuard& operator=(const TemporaryFolderGuard&) = delete;
    ~TemporaryFolderGuard();

    std::filesystem::path folder;
    bool armed = false;
    kovani::platform::WorkEntryLock lock;
};

// The temporary folder a sound export works in: "kovani-sound-export-" and 32 hex
// digits in the system temporary folder.
bool isSoundExportRootName(std::string_view name);
inline constexpr kovani::platform::WorkEntryNames soundExportRootNames{
    isSoundExportRootName, "the temporary folder of an export that ended before it finished"};

// Ascending by the hit's level on its level layer: the export order of the layer files.
bool fatSampleLevelLess(const std::shared_ptr<FatSample>& a, const std::shared_ptr<FatSample>& b);

// "track-", the 1-based number, "-", the legal label and the extension.
std::string layerFileName(std::size_t index, const std::string& trackBaseName, const std::string& extension);
