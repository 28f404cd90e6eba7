#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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

// The properties file on the settings file; a missing or unreadable file has no keys.
std::unique_ptr<juce::PropertiesFile> openPluginListCache(const juce::File& settingsFile);

// The cached known plug-ins and blacklist; empty when the value is missing or is no XML.
KnownPluginEntries loadKnownPluginList(const juce::PropertiesFile& cache);

// Stores the list under "knownPluginList" and writes the file at once.
void saveKnownPluginList(juce::PropertiesFile& cache, const KnownPluginEntries& entries);
void saveKnownPluginList(juce::PropertiesFile& cache, const juce::KnownPluginList& list);
} // namespace kovani::pluginhost
