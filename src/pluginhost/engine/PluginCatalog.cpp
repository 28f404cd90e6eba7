#include "pluginhost/engine/PluginCatalog.h"

namespace kovani::pluginhost
{
std::vector<std::unique_ptr<juce::AudioPluginFormat>> createDefaultPluginFormats()
{
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats;
#if JUCE_PLUGINHOST_AU && JUCE_MAC
    formats.push_back(std::make_unique<juce::AudioUnitPluginFormat>());
#endif
#if JUCE_PLUGINHOST_VST3
    formats.push_back(std::make_unique<juce::VST3PluginFormat>());
#endif
    return formats;
}

PluginCatalog::PluginCatalog(std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats)
{
    for (auto& format : formats)
        formatManager.addFormat(format.release());
}

juce::Array<juce::PluginDescription> PluginCatalog::instrumentPlugins() const
{
    juce::Array<juce::PluginDescription> instruments;
    for (const auto& description : knownPlugins.getTypes())
        if (description.isInstrument)
            instruments.add(description);
    return instruments;
}

std::unique_ptr<juce::AudioPluginInstance> PluginCatalog::createInstance(const juce::PluginDescription& description,
                                                                         double sampleRate, int blockSize,
                                                                         juce::String& error)
{
    error = {};
    auto instance = formatManager.createPluginInstance(description, sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "The plug-in could not be created: " + description.name;
    return instance;
}
} // namespace kovani::pluginhost
