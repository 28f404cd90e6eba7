#include "pluginhost/engine/PluginListCache.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "log/Log.h"
#include "common/Text.h"
#include "platform/FileRead.h"
#include "platform/KeepAside.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/engine/PluginListCacheCheck.h"

namespace kovani::pluginhost
{
namespace
{
constexpr const char* listKey = "knownPluginList";

// The list's value as the properties file reads it: the last "VALUE" of that name.
const PluginListCacheValue* listValueOf(const PluginListCacheText& checked)
{
    const PluginListCacheValue* list = nullptr;
    for (const auto& value : checked.values)
        if (value.key == listKey)
            list = &value;
    return list;
}

juce::String stringOf(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Only text that passed the check is read, and only once: the list's element
// straight from the text, a list written as text through the framework's parser.
CachedPluginList cachedListFromText(const PluginListCacheText& checked)
{
    const auto* value = checked.present ? listValueOf(checked) : nullptr;
    if (value == nullptr)
        return {};
    if (value->isElement)
        return cachedListFromCheckedText(value->in(checked.text));
    return cachedListOf(juce::parseXML(stringOf(decodePluginListCacheText(value->in(checked.text)))).get());
}

// The values but the list as the properties file holds them after reading the
// file: a "val" as it reads, an element as one line of text.
void addValues(juce::PropertiesFile& properties, const PluginListCacheText& checked)
{
    auto& values = properties.getAllProperties();
    for (const auto& value : checked.values)
    {
        if (value.key == listKey)
            continue;
        const auto text = value.in(checked.text);
        if (!value.isElement)
            values.set(stringOf(value.key), stringOf(decodePluginListCacheText(text)));
        else if (const auto element = juce::parseXML(stringOf(text)))
            values.set(stringOf(value.key),
                       element->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    }
}

// The properties file reads its file when it is made: over a bad file that
// stayed in place it gets no file at all.
std::unique_ptr<juce::PropertiesFile> propertiesOver(const juce::File& settingsFile, const PluginListCacheText& checked)
{
    return std::make_unique<juce::PropertiesFile>(checked.stuck ? juce::File() : settingsFile,
                                                  pluginListCacheOptions());
}

std::filesystem::path cachePathOf(const juce::File& file)
{
    return std::filesystem::path(file.getFullPathName().toStdString());
}

// The capped reader's sentence, to go inside another one.
std::string readProblemReason(platform::FileReadProblem problem, std::uintmax_t maxBytes)
{
    auto reason = platform::describeFileReadProblem(problem, "the file", maxBytes);
    reason.pop_back(); // the full stop
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

// Why the file cannot be used: empty when it can. The text is kept only while the file is usable.
std::string cacheFileProblem(const std::filesystem::path& path, PluginListCacheText& checked)
{
    auto content = platform::readRegularFile(path, maxPluginListCacheBytes);
    if (content.problem != platform::FileReadProblem::none)
        return readProblemReason(content.problem, maxPluginListCacheBytes);
    auto problem = pluginListCacheProblem(content.bytes, checked.values);
    if (problem.empty())
        checked.text = std::move(content.bytes);
    return problem;
}
// The lines of a marker as the framework reads it: UTF-16 after its byte order
// mark (what the scanner writes), else UTF-8; nothing when it is neither.
std::optional<std::size_t> scanMarkerLines(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)))
    {
        const bool littleEndian = byte(0) == 0xFF;
        std::size_t lines = 0;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            if ((littleEndian ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1)) == '\n')
                ++lines;
        return lines;
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (!isValidUtf8(bytes) || bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

std::string scanMarkerProblem(const std::filesystem::path& path)
{
    const auto content = platform::readRegularFile(path, maxScanMarkerBytes);
    if (content.problem != platform::FileReadProblem::none)
        return readProblemReason(content.problem, maxScanMarkerBytes);
    const auto lines = scanMarkerLines(content.bytes);
    if (!lines)
        return "it is neither UTF-8 nor UTF-16 text";
    if (*lines >= maxScanMarkerLines)
        return fmt::format("it has more than {} lines", maxScanMarkerLines - 1);
    return {};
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

PluginListCacheText readPluginListCacheText(const juce::File& settingsFile)
{
    const auto path = cachePathOf(settingsFile);
    // Another instance may move the same bad file first: then look again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        std::error_code error;
        if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found)
            return {};
        PluginListCacheText checked;
        const auto problem = cacheFileProblem(path, checked);
        if (problem.empty())
        {
            checked.present = true;
            return checked;
        }
        const auto kept = platform::keepAside(path, keptPluginListCacheName);
        if (kept.error == std::errc::no_such_file_or_directory)
            continue;
        if (kept.error)
        {
            logLine(LogLevel::warn,
                    "The plug-in list cache {} cannot be used ({}), nor kept aside ({}). It is left as it is; the "
                    "plug-in list starts empty and is not saved until the file is moved or removed.",
                    loggedPath(path), problem, kept.error.message());
            return {{}, {}, false, true};
        }
        logLine(LogLevel::warn,
                "The plug-in list cache {} cannot be used ({}). It was kept aside as {}; the plug-in list starts "
                "empty, and a scan finds the plug-ins again.",
                loggedPath(path), problem, loggedPath(kept.kept.filename()));
        return {};
    }
    logLine(LogLevel::warn,
            "The plug-in list cache {} kept changing while it was checked; the plug-in list starts empty "
            "and is not saved this time.",
            loggedPath(path));
    return {{}, {}, false, true};
}

juce::File checkedScanMarker(const juce::File& markerFile)
{
    const auto path = cachePathOf(markerFile);
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found)
        return markerFile;
    const auto problem = scanMarkerProblem(path);
    if (problem.empty())
        return markerFile;
    const auto kept = platform::keepAside(path, keptScanMarkerName);
    if (kept.error)
    {
        logLine(LogLevel::warn,
                "The scan crash marker {} cannot be used ({}), nor kept aside ({}). No plug-in is blacklisted "
                "from it, and scans go without a crash marker until the file is moved or removed.",
                loggedPath(path), problem, kept.error.message());
        return {};
    }
    logLine(LogLevel::warn,
            "The scan crash marker {} cannot be used ({}). It was kept aside as {}; no plug-in is blacklisted "
            "from it.",
            loggedPath(path), problem, loggedPath(kept.kept.filename()));
    return markerFile;
}

std::unique_ptr<juce::PropertiesFile> openPluginListCache(const juce::File& settingsFile)
{
    return propertiesOver(settingsFile, readPluginListCacheText(settingsFile));
}

OpenedPluginListCache openPluginListCacheWithList(const juce::File& settingsFile)
{
    OpenedPluginListCache opened;
    // Built on no file, the properties file reads nothing; its values come from the checked text.
    opened.properties = std::make_unique<juce::PropertiesFile>(juce::File(), pluginListCacheOptions());
    {
        const auto checked = readPluginListCacheText(settingsFile);
        if (checked.present)
            addValues(*opened.properties, checked);
        opened.list = cachedListFromText(checked);
        opened.file = checked.stuck ? juce::File() : settingsFile;
    } // the text goes here: the browser keeps only what was read from it
    return opened;
}

bool savePluginListCache(const juce::File& settingsFile, juce::PropertiesFile& properties,
                         const KnownPluginEntries& entries)
{
    // A failed write is tried again with the next change, not before.
    properties.setNeedsToBeSaved(false);
    if (settingsFile == juce::File() || settingsFile.isDirectory() ||
        !settingsFile.getParentDirectory().createDirectory())
        return false;
    // What the properties file writes when it saves, with the list's element made from the entries.
    juce::XmlElement document("PROPERTIES");
    const auto& values = properties.getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        const auto key = values.getAllKeys()[i];
        if (key == listKey)
            continue;
        auto* element = document.createNewChildElement("VALUE");
        element->setAttribute("name", key);
        if (auto child = juce::parseXML(values.getAllValues()[i]))
            element->addChildElement(child.release());
        else
            element->setAttribute("val", values.getAllValues()[i]);
    }
    auto* list = document.createNewChildElement("VALUE");
    list->setAttribute("name", listKey);
    list->addChildElement(knownPluginEntriesToXml(entries).release());
    return document.writeTo(settingsFile, {});
}

CachedPluginList readPluginListCache(const juce::File& settingsFile)
{
    return cachedListFromText(readPluginListCacheText(settingsFile));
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
} // namespace kovani::pluginhost
