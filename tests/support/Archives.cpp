/*
 * Unpacks zip archives whole into memory and lists temporary files by name. The preset lookup goes
 * through the full unpacking, so it reads every entry before it picks one.
 */
#include "support/Archives.h"

#include <algorithm>

#include <juce_core/juce_core.h>

namespace kovani::test
{
std::map<std::string, std::string> zipContent(const std::filesystem::path& archive)
{
    std::map<std::string, std::string> content;
    juce::ZipFile zip(juce::File(archive.string()));
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        // An entry whose stream cannot be made stays in the map with empty text; of two entries
        // with one name the later wins.
        content[zip.getEntry(i)->filename.toStdString()] =
            stream != nullptr ? stream->readEntireStreamAsString().toStdString() : std::string();
    }
    return content;
}

juce::var soundArchivePreset(const std::filesystem::path& archive)
{
    // The map is sorted, so among several presets the first by name is taken.
    for (const auto& [name, text] : zipContent(archive))
        if (juce::String(name).endsWith(".preset.json"))
            return juce::JSON::parse(juce::String(text));
    return {};
}

std::vector<std::string> temporaryEntriesNamed(const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace kovani::test
