/*
 * Keeps the known plug-ins and creates instances of them through the formats it was given. The
 * list lives in one of two places, and frameworkListFilled says which: ownEntries until
 * getKnownPlugins is first called, the framework's list afterwards. Readers such as entries,
 * blacklist and instrumentPlugins choose by that flag, and setEntries goes back to the first
 * state. Before the fill, additions made directly to the framework's list show up in the entries
 * only after takeFrameworkListAdditions.
 */
#include "pluginhost/engine/PluginCatalog.h"

#include "pluginhost/engine/PluginFileState.h"

namespace kovani::pluginhost
{
std::vector<std::unique_ptr<juce::AudioPluginFormat>> createDefaultPluginFormats()
{
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats;
#if JUCE_PLUGINHOST_AU && JUCE_MAC
    formats.push_back(std::make_unique<juce::AudioUnitPluginFormat>());
#endif
#if JUCE_PLUGINHOST_VST3
    // This format also asks for a rescan when pluginFileChangedSinceScan finds a change that the
    // framework's own check missed.
    formats.push_back(std::make_unique<ChangeAwareVst3Format>());
#endif
    return formats;
}

PluginCatalog::PluginCatalog(std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats)
{
    for (auto& format : formats)
        formatManager.addFormat(format.release());
}

juce::KnownPluginList& PluginCatalog::getKnownPlugins()
{
    if (!frameworkListFilled)
    {
        // Has to come first: recreateFromXml empties the framework's list, and anything added to
        // it directly would be lost.
        takeFrameworkListAdditions();
        // The framework puts each added plug-in first: handing it the entries
        // last to first keeps the order, and the blacklist goes in as written.
        KnownPluginEntries reversed;
        for (int i = ownEntries.types.size(); --i >= 0;)
            reversed.types.add(ownEntries.types.getReference(i));
        reversed.blacklist = ownEntries.blacklist;
        knownPlugins.recreateFromXml(*knownPluginEntriesToXml(reversed));
        ownEntries = {};
        // Set last, because takeFrameworkListAdditions does nothing once the flag is true.
        frameworkListFilled = true;
    }
    return knownPlugins;
}

void PluginCatalog::setEntries(KnownPluginEntries entries)
{
    // Leftovers here would be merged into the new entries by the next takeFrameworkListAdditions.
    // Clearing the types leaves the blacklist alone, hence the second call.
    knownPlugins.clear();
    knownPlugins.clearBlacklistedFiles();
    ownEntries = std::move(entries);
    frameworkListFilled = false;
}

KnownPluginEntries PluginCatalog::entries() const
{
    if (frameworkListFilled)
        return {knownPlugins.getTypes(), knownPlugins.getBlacklistedFiles()};
    return ownEntries;
}

juce::StringArray PluginCatalog::blacklist() const
{
    return frameworkListFilled ? knownPlugins.getBlacklistedFiles() : ownEntries.blacklist;
}

void PluginCatalog::takeFrameworkListAdditions()
{
    if (frameworkListFilled)
        return;
    for (const auto& description : knownPlugins.getTypes())
        addKnownPlugin(ownEntries.types, description);
    // The framework's list is not emptied here, so the same ids come by again on the next call and
    // must not be added twice.
    for (const auto& id : knownPlugins.getBlacklistedFiles())
        ownEntries.blacklist.addIfNotAlreadyThere(id);
}

bool PluginCatalog::sort(juce::KnownPluginList::SortMethod method, bool forwards)
{
    // Only this branch returns whether the order changed, since ownEntries has no listeners to
    // tell.
    if (!frameworkListFilled)
        return sortKnownPlugins(ownEntries.types, method, forwards);
    knownPlugins.sort(method, forwards);
    return false;
}

juce::Array<juce::PluginDescription> PluginCatalog::instrumentPlugins() const
{
    juce::Array<juce::PluginDescription> instruments;
    const auto addInstruments = [&](const juce::Array<juce::PluginDescription>& types)
    {
        for (const auto& description : types)
            if (description.isInstrument)
                instruments.add(description);
    };
    if (frameworkListFilled)
        addInstruments(knownPlugins.getTypes());
    else
        addInstruments(ownEntries.types);
    return instruments;
}

std::unique_ptr<juce::AudioPluginInstance> PluginCatalog::createInstance(const juce::PluginDescription& description,
                                                                         double sampleRate, int blockSize,
                                                                         juce::String& error)
{
    // Cleared so that a text left from an earlier call cannot pass for this one's failure.
    error = {};
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // A plug-in that throws while it is constructed must not take the host down.
    try
    {
        instance = formatManager.createPluginInstance(description, sampleRate, blockSize, error);
    }
    catch (const std::exception& failure)
    {
        error = "The plug-in failed while it was created: " + juce::String(failure.what());
        return nullptr;
    }
    catch (...)
    {
        error = "The plug-in failed while it was created";
        return nullptr;
    }
    // Keeps the promise that a null result comes with a text, even when the format manager gave no
    // reason.
    if (instance == nullptr && error.isEmpty())
        error = "The plug-in could not be created: " + description.name;
    return instance;
}
} // namespace kovani::pluginhost
