#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string_view>

#include "pluginhost/engine/KnownPluginEntries.h"

namespace kovani::pluginhost
{
// The cache's list as the browser reads it: the known list, and whether the file
// holds it as the framework would write it (so that a list merely sorted back
// into the file's order needs no writing).
struct CachedPluginList
{
    KnownPluginEntries entries;
    bool stored = false;
};

// The list of a parsed "KNOWNPLUGINS" element (knownPluginEntriesFromXml); stored
// when every child became an entry. No element gives no entries.
CachedPluginList cachedListOf(const juce::XmlElement* list);

// The same from the text of one element of a cache that passed the cache check,
// read straight from that text rather than through the framework's document,
// each description as juce::PluginDescription::loadFromXml reads it.
CachedPluginList cachedListFromCheckedText(std::string_view element);
} // namespace kovani::pluginhost
