#include "pluginhost/engine/PluginListCache.h"

#include "pluginhost/engine/OutputBusMapping.h"

namespace kovani::pluginhost
{
PluginListCacheFiles preparePluginListCacheFiles(const juce::File& folder)
{
    PluginListCacheFiles files;
    files.folder = folder == juce::File() ? getPluginHostDataDirectory() : folder;
    files.folder.createDirectory();
    files.settingsFile = files.folder.getChildFile("scan-paths.settings");
    files.markerFile = files.folder.getChildFile("scan-dead-mans-pedal.txt");
    return files;
}

std::unique_ptr<juce::PropertiesFile> openPluginListCache(const juce::File& settingsFile)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "KovaniStudioPluginHost";
    options.filenameSuffix = "settings";
    options.folderName = "kovani/kovanistudio/plugin-host";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;
    return std::make_unique<juce::PropertiesFile>(settingsFile, options);
}

KnownPluginEntries loadKnownPluginList(const juce::PropertiesFile& cache)
{
    if (const auto xml = cache.getXmlValue("knownPluginList"))
        return knownPluginEntriesFromXml(*xml);
    return {};
}

void saveKnownPluginList(juce::PropertiesFile& cache, const KnownPluginEntries& entries)
{
    cache.setValue("knownPluginList", knownPluginEntriesToXml(entries).get());
    cache.saveIfNeeded();
}

void saveKnownPluginList(juce::PropertiesFile& cache, const juce::KnownPluginList& list)
{
    if (const auto xml = list.createXml())
        cache.setValue("knownPluginList", xml.get());
    cache.saveIfNeeded();
}
} // namespace kovani::pluginhost
