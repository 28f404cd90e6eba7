#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

#include "pluginhost/engine/KnownPluginEntries.h"

namespace kovani::pluginhost
{
// The plug-in formats this platform hosts: VST3 everywhere, Audio Units on
// macOS only.
std::vector<std::unique_ptr<juce::AudioPluginFormat>> createDefaultPluginFormats();

// The plug-in format manager and the known plug-in list, shared by pointer
// between the plug-in browser and the capture screens. The format list is
// injectable so tests can host through a chosen set of formats.
//
// The known plug-ins are kept as plain entries until something needs the
// framework's list (a scan): filling that list costs time quadratic in its
// length, which a cache of thousands of plug-ins makes visible on every
// opening of the browser. Once filled, the framework's list is the one list.
class PluginCatalog
{
public:
    explicit PluginCatalog(
        std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats = createDefaultPluginFormats());

    juce::AudioPluginFormatManager& getFormatManager() { return formatManager; }

    // The framework's list holding every known plug-in, filled from the entries on first use.
    juce::KnownPluginList& getKnownPlugins();
    // The framework's list as it stands, possibly not yet filled: for the list
    // component, which adds blacklisted ids and dropped plug-ins to it.
    juce::KnownPluginList& getFrameworkList() { return knownPlugins; }
    bool isFrameworkListFilled() const { return frameworkListFilled; }

    // Replaces the known plug-ins and the blacklist (the framework's list is emptied).
    void setEntries(KnownPluginEntries entries);
    // The known plug-ins and the blacklist in list order.
    KnownPluginEntries entries() const;
    // The blacklist alone, without copying the known plug-ins.
    juce::StringArray blacklist() const;
    // Takes what was added to the framework's list before it was filled (a
    // blacklisted id, a dropped plug-in) into the entries; repeating it changes nothing.
    void takeFrameworkListAdditions();
    // Sorts the known list. Before the framework's list is filled: true when
    // the order changed; afterwards false, as that list announces a new order itself.
    bool sort(juce::KnownPluginList::SortMethod method, bool forwards);

    // The known list in list order without the descriptions that are not instruments.
    juce::Array<juce::PluginDescription> instrumentPlugins() const;

    // Creates an instance on the calling (message) thread; null with the error text set on failure.
    std::unique_ptr<juce::AudioPluginInstance> createInstance(const juce::PluginDescription& description,
                                                              double sampleRate, int blockSize, juce::String& error);

private:
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    KnownPluginEntries ownEntries;
    bool frameworkListFilled = false;
};
} // namespace kovani::pluginhost
