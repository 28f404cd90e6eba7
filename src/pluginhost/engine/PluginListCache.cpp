#include "pluginhost/engine/PluginListCache.h"

#include <memory>

#include "pluginhost/engine/OutputBusMapping.h"

namespace kovani::pluginhost
{
namespace
{
constexpr const char* listKey = "knownPluginList";

// The list's value as the properties file reads it: the last "VALUE" of that
// name; its child element is taken out of the document rather than copied.
std::unique_ptr<juce::XmlElement> takeListValue(juce::XmlElement& document)
{
    juce::XmlElement* value = nullptr;
    for (auto* element : document.getChildWithTagNameIterator("VALUE"))
        if (element->getStringAttribute("name") == listKey)
            value = element;
    if (value == nullptr)
        return nullptr;
    auto* child = value->getFirstChildElement();
    if (child == nullptr)
        return juce::parseXML(value->getStringAttribute("val"));
    if (child->isTextElement())
        return juce::parseXML(child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    value->removeChildElement(child, false);
    return std::unique_ptr<juce::XmlElement>(child);
}

CachedPluginList cachedListOf(const juce::XmlElement* list)
{
    if (list == nullptr)
        return {};
    CachedPluginList cached;
    cached.entries = knownPluginEntriesFromXml(*list);
    // Every element became an entry: the framework would write the same text.
    cached.stored = list->hasTagName("KNOWNPLUGINS") &&
                    cached.entries.types.size() + cached.entries.blacklist.size() == list->getNumChildElements();
    return cached;
}
} // namespace

PluginListCacheFiles preparePluginListCacheFiles(const juce::File& folder)
{
    PluginListCacheFiles files;
    files.folder = folder == juce::File() ? getPluginHostDataDirectory() : folder;
    files.folder.createDirectory();
    files.settingsFile = files.folder.getChildFile("scan-paths.settings");
    files.markerFile = files.folder.getChildFile("scan-dead-mans-pedal.txt");
    return files;
}

juce::PropertiesFile::Options pluginListCacheOptions()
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
    return options;
}

std::unique_ptr<juce::PropertiesFile> openPluginListCache(const juce::File& settingsFile)
{
    return std::make_unique<juce::PropertiesFile>(settingsFile, pluginListCacheOptions());
}

CachedPluginList readPluginListCache(const juce::File& settingsFile)
{
    if (const auto document = juce::parseXMLIfTagMatches(settingsFile, "PROPERTIES"))
        return cachedListOf(takeListValue(*document).get());
    if (!settingsFile.existsAsFile())
        return {};
    // Not the XML form: the properties file also reads its binary forms, and
    // gives no keys for a file it cannot read.
    const auto cache = openPluginListCache(settingsFile);
    return cachedListOf(cache->getXmlValue(listKey).get());
}

KnownPluginEntries loadKnownPluginList(const juce::PropertiesFile& cache)
{
    if (const auto xml = cache.getXmlValue(listKey))
        return knownPluginEntriesFromXml(*xml);
    return {};
}

void saveKnownPluginList(juce::PropertiesFile& cache, const KnownPluginEntries& entries)
{
    cache.setValue(listKey, knownPluginEntriesToXml(entries).get());
    cache.saveIfNeeded();
}

void saveKnownPluginList(juce::PropertiesFile& cache, const juce::KnownPluginList& list)
{
    if (const auto xml = list.createXml())
        cache.setValue(listKey, xml.get());
    cache.saveIfNeeded();
}

DeferredPluginListCache::DeferredPluginListCache(juce::File settingsFile) : file(std::move(settingsFile)) {}

DeferredPluginListCache::~DeferredPluginListCache()
{
    if (opened != nullptr)
        std::destroy_at(opened);
}

juce::PropertiesFile* DeferredPluginListCache::address()
{
    return opened != nullptr ? opened : reinterpret_cast<juce::PropertiesFile*>(storage);
}

juce::PropertiesFile& DeferredPluginListCache::open()
{
    if (opened == nullptr)
        opened = ::new (static_cast<void*>(storage)) juce::PropertiesFile(file, pluginListCacheOptions());
    return *opened;
}
} // namespace kovani::pluginhost
