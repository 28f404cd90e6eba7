#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace kovani::pluginhost
{
// The plug-in formats this platform hosts: VST3 everywhere, Audio Units on
// macOS only.
std::vector<std::unique_ptr<juce::AudioPluginFormat>> createDefaultPluginFormats();

// The plug-in format manager and the known plug-in list, shared by pointer
// between the plug-in browser and the capture screens. The format list is
// injectable so tests can host through a chosen set of formats.
class PluginCatalog
{
public:
    explicit PluginCatalog(
        std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats = createDefaultPluginFormats());

    juce::AudioPluginFormatManager& getFormatManager() { return formatManager; }
    juce::KnownPluginList& getKnownPlugins() { return knownPlugins; }

    // The known list in list order without the descriptions that are not instruments.
    juce::Array<juce::PluginDescription> instrumentPlugins() const;

    // Creates an instance on the calling (message) thread; null with the error text set on failure.
    std::unique_ptr<juce::AudioPluginInstance> createInstance(const juce::PluginDescription& description,
                                                              double sampleRate, int blockSize, juce::String& error);

private:
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
};
} // namespace kovani::pluginhost
