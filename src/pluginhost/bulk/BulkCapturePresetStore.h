#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kovani::pluginhost
{
class PresetReadCache;

// The canonical paths of the files a listing holds, as text: a file reached twice is listed once.
using ListedPresetFiles = std::unordered_set<std::string>;

// One listed preset file.
struct BulkCapturePreset
{
    juce::File file;
    BulkCaptureConfiguration configuration;
    bool isFactory = false;
};

// The user preset directory and the read-only factory directories, with the
// rules for listing, saving, remembering and deleting preset files. Writes no file.
class BulkCapturePresetStore
{
public:
    BulkCapturePresetStore() = default;
    BulkCapturePresetStore(juce::File user, std::vector<juce::File> factory)
        : userDirectory(std::move(user)), factoryDirectories(std::move(factory))
    {
    }

    // Throws std::invalid_argument "Invalid bulk capture preset: ..." for any problem.
    // With a cache, a file unchanged since it was last read is not parsed again.
    static BulkCaptureConfiguration readPreset(const juce::File& file, PresetReadCache* cache = nullptr);
    static juce::String serialisePreset(const BulkCaptureConfiguration& configuration);

    // With a cache, files unchanged since an earlier listing are not parsed again.
    void loadPresetsFrom(const juce::File& directory, bool isFactory, ListedPresetFiles& listed,
                         std::vector<BulkCapturePreset>& presets, PresetReadCache* cache = nullptr) const;
    // Factory directories in order, then the user directory, then remembered profiles; sorted.
    std::vector<BulkCapturePreset> listPresets() const;
    std::vector<juce::File> rememberedProfiles() const;
    bool isInFactoryDirectory(const juce::File& file) const;
    bool isUserPreset(const juce::File& file) const;
    void checkCanRememberProfile(const juce::File& listFile) const;
    bool checkSaveDestination(const std::filesystem::path& destination, bool replacementApproved) const;
    void deleteUserPreset(const juce::File& file) const;

    juce::File userDirectory;
    std::vector<juce::File> factoryDirectories;
};

bool presetListOrder(const BulkCapturePreset& first, const BulkCapturePreset& second);
bool isInsideDirectory(const std::filesystem::path& path, const std::filesystem::path& directory);
bool isRegularFileNotLink(const juce::String& path);
std::filesystem::path weaklyCanonicalPath(const juce::File& file);

// The largest preset file read or written: far past any real preset (a thousand rows
// take a fraction of a megabyte), so that a large file that is no preset is refused by
// its size before it is read.
inline constexpr std::uintmax_t maxPresetBytes = 16 * 1024 * 1024;

[[noreturn]] void throwInvalidPreset(const juce::String& detail);
// A preset file that could not be opened or read, unlike one refused for what it
// holds: the next listing tries it again even when it has not changed.
class UnreadablePresetFile : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};
// What readPreset reads once it has seen the file there. The listing, which found the
// file in its folder, reads it through a PresetFileReader instead, with the same result.
BulkCaptureConfiguration readPresetContent(const juce::File& file);
// The validated configuration with the sample rate presets always carry.
BulkCaptureConfiguration finishPresetConfiguration(BulkCaptureConfiguration configuration);

// Readers of one property of a JSON object; each fails through throwInvalidPreset.
const rapidjson::Value& requireProperty(const rapidjson::Value& object, std::string_view name);
int readIntProperty(const rapidjson::Value& object, std::string_view name);
juce::String readStringProperty(const rapidjson::Value& object, std::string_view name);
// The string's bytes as they stand in the document.
std::string_view readTextProperty(const rapidjson::Value& object, std::string_view name);
const rapidjson::Value& readArrayProperty(const rapidjson::Value& object, std::string_view name);
bool readBoolProperty(const rapidjson::Value& object, std::string_view name);
double readDoubleProperty(const rapidjson::Value& object, std::string_view name);
float readFloatProperty(const rapidjson::Value& object, std::string_view name);
} // namespace kovani::pluginhost
