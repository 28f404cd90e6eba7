#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

// Ascending by the hit's level on its level layer: the export order of the layer files.
bool fatSampleLevelLess(const std::shared_ptr<FatSample>& a, const std::shared_ptr<FatSample>& b);

// "track-", the 1-based number, "-", the legal label and the extension.
std::string layerFileName(std::size_t index, const std::string& trackBaseName, const std::string& extension);
