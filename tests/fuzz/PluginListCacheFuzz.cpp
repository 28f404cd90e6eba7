// "scan-paths.settings", the plug-in list cache: opened as the plug-in browser
// opens it (checked, kept aside when bad), then saved with a search folder and
// one more plug-in, as a scan does. A cache that passes the check is one the
// framework's reader takes whole and reads as the browser does; a bad one is
// moved aside and reads as empty; what is saved passes the check and reads back.
#include <filesystem>

#include <juce_events/juce_events.h>
#include <spdlog/spdlog.h>

#include "FuzzSupport.h"
#include "platform/FileRead.h"
#include "pluginhost/engine/PluginListCache.h"
#include "pluginhost/engine/PluginListCacheCheck.h"

using namespace kovani::pluginhost;

namespace
{
// Never shut down: the properties file's timer thread is deleted at shutdown by
// a list that static destruction may have ended already.
juce::ScopedJuceInitialiser_GUI* juceLibrary = nullptr;

std::filesystem::path hostFolder()
{
    return kovani::fuzz::scratchFolder() / "plugin-host";
}

juce::PluginDescription scannedPlugin()
{
    juce::PluginDescription description;
    description.name = "Fuzz Drums";
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/fuzz/drums.vst3";
    description.uniqueId = description.deprecatedUid = 7;
    description.isInstrument = true;
    return description;
}

void checkSavedCache(const juce::File& file, const KnownPluginEntries& saved)
{
    const auto written =
        kovani::platform::readRegularFile(file.getFullPathName().toStdString(), maxPluginListCacheBytes);
    if (written.problem != kovani::platform::FileReadProblem::none)
        kovani::fuzz::fail("the saved cache can be read");
    if (!pluginListCacheProblem(written.bytes).empty())
        kovani::fuzz::fail("the saved cache passes the check: " + pluginListCacheProblem(written.bytes));
    const auto readBack = readPluginListCache(file);
    if (!readBack.stored || readBack.entries.types.size() != saved.types.size() ||
        readBack.entries.blacklist != saved.blacklist)
        kovani::fuzz::fail("the saved list reads back whole");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juceLibrary = new juce::ScopedJuceInitialiser_GUI();
    // Every bad input is logged: on the console that would be most of the time spent.
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = kovani::fuzz::asText(data, size);
    std::error_code ignored;
    std::filesystem::remove_all(hostFolder(), ignored);
    std::filesystem::create_directories(hostFolder());
    const auto path = hostFolder() / "scan-paths.settings";
    kovani::fuzz::writeBytes(path, text);
    const juce::File file(path.string());

    const bool passes = pluginListCacheProblem(text).empty();
    if (passes)
    {
        const auto parsed = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
        if (parsed == nullptr || !parsed->hasTagName("PROPERTIES"))
            kovani::fuzz::fail("a cache that passes the check parses as PROPERTIES");
    }

    auto opened = openPluginListCacheWithList(file);
    if (passes != std::filesystem::exists(path))
        kovani::fuzz::fail("a bad cache is kept aside and a good one stays");
    if (!passes && (opened.list.entries.types.size() != 0 || opened.properties->getAllProperties().size() != 0))
        kovani::fuzz::fail("a bad cache reads as empty");
    if (passes)
    {
        // What the framework's own properties file reads from the same file.
        const auto framework = openPluginListCache(file);
        if (loadKnownPluginList(*framework).types.size() != opened.list.entries.types.size())
            kovani::fuzz::fail("the browser reads the list the properties file holds");
        for (const auto& key : opened.properties->getAllProperties().getAllKeys())
            if (opened.properties->getValue(key) != framework->getValue(key))
                kovani::fuzz::fail("the browser reads each value as the properties file does");
    }

    // As a scan does: the search folder, then the list with what it found.
    opened.properties->setValue("lastPluginScanPath_VST3", "/usr/lib/vst3;/fuzz/plugins");
    auto entries = opened.list.entries;
    addKnownPlugin(entries.types, scannedPlugin());
    if (!savePluginListCache(opened.file, *opened.properties, entries))
        kovani::fuzz::fail("the cache is saved");
    checkSavedCache(file, entries);
    return 0;
}
