#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

namespace kovani::studio
{
// One instrument of the open kit as it goes to the device.
struct KitInstrumentExport
{
    struct Articulation
    {
        std::filesystem::path soundPath;                    // absolute and lexically normal
        std::string mapping;                                // the device trigger name, possibly empty
        std::optional<std::pair<int, int>> controllerRange; // only in a controller group
    };

    std::string name;
    std::vector<Articulation> articulations;
    std::string studioId;
    std::size_t instrumentIndex = 0; // position in the kit's "instruments"
};

// The export list of a kit document, enforcing the device's limits: a mapping
// belongs to one instrument, every controller range has a sound and is at least
// 2 percent wide, at most 16 sounds in controller groups. Relative sound paths
// are resolved against the kit file's folder. Throws std::runtime_error.
std::vector<KitInstrumentExport> buildKitInstrumentExports(const rapidjson::Value& root,
                                                           const std::filesystem::path& kitFile);

// Every sound project file of the list once, in the order of first use.
std::vector<std::filesystem::path> collectKitSoundFiles(const std::vector<KitInstrumentExport>& instruments);

// The records of the selected instruments (repeated indices count once), in kit
// order. Throws std::runtime_error when the selection cannot be sent on its own.
std::vector<KitInstrumentExport> selectInstrumentExports(const std::vector<KitInstrumentExport>& instruments,
                                                         const std::vector<std::size_t>& selectedIndices);

// A file-safe name for the exported kit: the kit name, else the kit file's stem, else "kit".
std::string kitExportName(const juce::String& kitName, const std::filesystem::path& kitFile);
} // namespace kovani::studio
