#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <memory>

#include "pluginhost/engine/KnownPluginEntries.h"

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

// The properties file on the settings file; a missing or unreadable file has no keys.
std::unique_ptr<juce::PropertiesFile> openPluginListCache(const juce::File& settingsFile);

// The cache as the browser reads it when it opens: the known list, and whether
// the file holds it as the framework would write it (so that a list merely
// sorted back into the file's order needs no writing).
struct CachedPluginList
{
    KnownPluginEntries entries;
    bool stored = false;
};

// Reads the file once and takes the "knownPluginList" value's element as it
// stands, where the properties file would turn it into text and parse it again.
// Reads what the properties file reads (the list as an element or as text, a
// later value of the same name winning); a missing, unreadable or malformed
// file gives no entries.
CachedPluginList readPluginListCache(const juce::File& settingsFile);

// The cached known plug-ins and blacklist; empty when the value is missing or is no XML.
KnownPluginEntries loadKnownPluginList(const juce::PropertiesFile& cache);

// Stores the list under "knownPluginList" and writes the file at once.
void saveKnownPluginList(juce::PropertiesFile& cache, const KnownPluginEntries& entries);
void saveKnownPluginList(juce::PropertiesFile& cache, const juce::KnownPluginList& list);

// The cache's properties file, opened on first use at an address fixed from the
// start: the framework's plug-in list component takes that address when it is
// built but reads it only once a scan starts, and opening the file parses all of
// it. Whoever hands the address on opens the file before it can be read.
class DeferredPluginListCache
{
public:
    explicit DeferredPluginListCache(juce::File settingsFile);
    ~DeferredPluginListCache();

    // Where the properties file lives once opened.
    juce::PropertiesFile* address();
    juce::PropertiesFile& open();
    bool isOpen() const { return opened != nullptr; }

private:
    juce::File file;
    alignas(juce::PropertiesFile) std::byte storage[sizeof(juce::PropertiesFile)];
    juce::PropertiesFile* opened = nullptr;

    JUCE_DECLARE_NON_COPYABLE(DeferredPluginListCache)
};
} // namespace kovani::pluginhost
