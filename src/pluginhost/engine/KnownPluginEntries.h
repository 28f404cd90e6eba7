#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace kovani::pluginhost
{
// The known plug-ins and the blacklist as plain values, in the framework's
// list order. Reading a cached list into this form takes linear time, where
// the framework's list searches itself for a duplicate at every addition.
struct KnownPluginEntries
{
    juce::Array<juce::PluginDescription> types;
    juce::StringArray blacklist;
};

// The identity the framework tells duplicate descriptions apart by.
struct KnownPluginKey
{
    juce::String fileOrIdentifier;
    int deprecatedUid = 0;
    int uniqueId = 0;

    bool operator==(const KnownPluginKey& other) const
    {
        return deprecatedUid == other.deprecatedUid && uniqueId == other.uniqueId &&
               fileOrIdentifier == other.fileOrIdentifier;
    }
};

struct KnownPluginKeyHash
{
    std::size_t operator()(const KnownPluginKey& key) const;
};

// Takes the children of a "KNOWNPLUGINS" element one by one, in file order, and
// gives the entries the framework's list rebuilds from them (below).
class KnownPluginEntriesBuilder
{
public:
    explicit KnownPluginEntriesBuilder(std::size_t expectedPlugins = 0);
    void addBlacklisted(juce::String id);
    void addPlugin(juce::PluginDescription description);
    KnownPluginEntries finish();

private:
    // New identities in file order, reversed at the end: the framework puts each in front of those before it.
    std::vector<juce::PluginDescription> added;
    std::unordered_map<KnownPluginKey, std::size_t, KnownPluginKeyHash> positions;
    juce::StringArray blacklist;
};

// The entries of a "KNOWNPLUGINS" element, in the order the framework's list
// rebuilds them: each new identity goes to the front, a repeated identity
// replaces the earlier one in place, blacklist ids are kept as written. Any
// other root gives no entries.
KnownPluginEntries knownPluginEntriesFromXml(const juce::XmlElement& xml);

// The framework's XML form of a known list: "PLUGIN" elements in list order, then "BLACKLISTED".
std::unique_ptr<juce::XmlElement> knownPluginEntriesToXml(const KnownPluginEntries& entries);

// True when the two lists hold the same plug-ins (by the framework's identity), one in the other's reverse order.
bool isReverseOf(const juce::Array<juce::PluginDescription>& types, const juce::Array<juce::PluginDescription>& other);

// The framework's rule for adding a description: a duplicate identity is
// replaced in place, a new one goes to the front. True when it was new.
bool addKnownPlugin(juce::Array<juce::PluginDescription>& types, const juce::PluginDescription& description);

// Sorts as the framework's list sorts itself (stable, ties by name); true when the order changed.
bool sortKnownPlugins(juce::Array<juce::PluginDescription>& types, juce::KnownPluginList::SortMethod method,
                      bool forwards);
} // namespace kovani::pluginhost
