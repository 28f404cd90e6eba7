#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pluginhost/engine/KnownPluginEntries.h"
#include "pluginhost/engine/KnownPluginListText.h"
#include "pluginhost/engine/PluginListCacheCheck.h"

namespace kovani::pluginhost
{
// The plug-in list cache "scan-paths.settings" and the scan crash marker
// "scan-dead-mans-pedal.txt" in the plug-in host folder.
struct PluginListCacheFiles
{
    juce::File folder;
    juce::File settingsFile;
    juce::File markerFile;
};

// The files of the folder (the default plug-in host folder when it is empty);
// creates the folder, ignoring a failure.
PluginListCacheFiles preparePluginListCacheFiles(const juce::File& folder);

// The options the cache's properties file is opened with.
juce::PropertiesFile::Options pluginListCacheOptions();

// The largest cache read: a list of thousands of plug-ins takes a few megabytes.
inline constexpr std::uintmax_t maxPluginListCacheBytes = 16 * 1024 * 1024;
// A cache that cannot be used is moved to this name beside it ("-2", "-3", ... when taken).
inline constexpr const char* keptPluginListCacheName = "scan-paths.settings.kept";

// The cache file's text, read through the capped reader and checked before any
// of the framework's readers sees it. A file that cannot be read, or is not in
// the form the framework writes, is kept aside (the log says so and where) and
// counts as no file.
struct PluginListCacheText
{
    std::string text;                         // the checked text; empty without a file
    std::vector<PluginListCacheValue> values; // where the check found each value in the text
    bool present = false;                     // a checked file is at the path
    bool stuck = false; // a bad file that could not be moved: it stays, neither read nor overwritten
};
PluginListCacheText readPluginListCacheText(const juce::File& settingsFile);

// The framework's properties file on the settings file, opened once the file was
// checked (it reads the file itself): missing or kept aside, it has no keys; over
// a bad file that could not be kept aside it holds its keys in memory only and
// saves nothing.
std::unique_ptr<juce::PropertiesFile> openPluginListCache(const juce::File& settingsFile);

// The cache as the browser opens it, from one read and one check of the file: the
// properties file holding every value but the list, built from the checked text
// and kept in memory (the framework's properties file would read and parse the
// whole file again), the list, and the file savePluginListCache writes them to
// (none over a bad file that could not be kept aside: nothing is saved then).
struct OpenedPluginListCache
{
    std::unique_ptr<juce::PropertiesFile> properties;
    CachedPluginList list;
    juce::File file;
};
OpenedPluginListCache openPluginListCacheWithList(const juce::File& settingsFile);

// Writes the properties' values and the list to the file in the form the
// framework's properties file saves, and clears the properties' pending change;
// false when nothing could be written.
bool savePluginListCache(const juce::File& settingsFile, juce::PropertiesFile& properties,
                         const KnownPluginEntries& entries);

// The list of the checked file, read from the "knownPluginList" value's element
// where the properties file would turn it into text and parse it again. Reads
// what the properties file reads (the list as an element or as text, a later
// value of the same name winning); a missing or unusable file gives no entries.
CachedPluginList readPluginListCache(const juce::File& settingsFile);

// The scan crash marker names, one a line, the plug-ins a scan was testing when
// it died; the framework's list component reads it whole and blacklists each line
// when it is made. A marker no scan could have left (not a regular file, past
// maxScanMarkerBytes or maxScanMarkerLines, neither UTF-16 with its byte order
// mark, as the framework writes it, nor UTF-8) is kept aside before that,
// and the log says so. Returns the marker to hand to the list component: no file
// when an unusable one could not be moved, as the component must not read it.
inline constexpr std::uintmax_t maxScanMarkerBytes = 64 * 1024;
inline constexpr std::size_t maxScanMarkerLines = 256;
inline constexpr const char* keptScanMarkerName = "scan-dead-mans-pedal.txt.kept";
juce::File checkedScanMarker(const juce::File& markerFile);

// The cached known plug-ins and blacklist; empty when the value is missing or is no XML.
KnownPluginEntries loadKnownPluginList(const juce::PropertiesFile& cache);

// Stores the list under "knownPluginList" and writes the file at once.
void saveKnownPluginList(juce::PropertiesFile& cache, const KnownPluginEntries& entries);
void saveKnownPluginList(juce::PropertiesFile& cache, const juce::KnownPluginList& list);
} // namespace kovani::pluginhost
