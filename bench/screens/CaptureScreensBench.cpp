// Capture screen figures, each side in the same run, alternated (project,
// floor, project, floor, ...), as medians and ranges with the load average:
// - the plug-in browser with 5,000 descriptions: a sort and a full repaint
//   against one 60 Hz frame (16 ms), and what a copy of the list per painted
//   cell would cost;
// - loading the plug-in list cache (properties and list) of 5,000 and 500
//   descriptions against parsing the same XML alone;
// - importing a capture of 127 takes over 3 buses into a sound against sox
//   decoding the same files;
// - the single-sound capture screen: a sweep, the live latency and a meter tick
//   (CaptureScreenBench.cpp);
// - the kit capture screen's presets (KitCapturePresetBench.cpp) and a kit
//   capture run from the screen (KitCaptureRunBench.cpp).
// Run under a display (xvfb-run); KOVANI_BENCH_KIT_PRESETS_ONLY=1 runs only the last,
// KOVANI_BENCH_PLUGIN_LIST_ONLY=1 only the list cache. KOVANI_BENCH_ROUNDS=n sets the rounds (7).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "KitCapturePresetBench.h"
#include "KitCaptureRunBench.h"
#include "TestInstrumentLoader.h"
#include "TestInstrumentSweep.h"
#include "Turns.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "platform/gui/X11Display.h"
#include "pluginhost/bulk/SamplingResultValidation.h"
#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/HostedPluginSession.h"
#include "pluginhost/engine/PluginListCache.h"
#include "pluginhost/engine/PluginListCacheCheck.h"
#include "pluginhost/screens/PluginSelectionComponent.h"
#include "sound/DrumImporter.h"

using namespace kovani::pluginhost;

void benchCaptureScreen(const juce::File& folder);

namespace
{
int rounds()
{
    return kovani::bench::roundsWanted(7);
}

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Spread
{
    double median, low, high;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Runs project and floor alternately and prints both with their ratio.
void compare(const char* what, const std::function<void()>& project, const char* floorName,
             const std::function<void()>& floor, double limit)
{
    std::vector<double> projectTimes, floorTimes;
    for (int i = 0; i < rounds(); ++i)
    {
        projectTimes.push_back(millisecondsOf(project));
        floorTimes.push_back(millisecondsOf(floor));
    }
    const auto p = spreadOf(projectTimes);
    const auto f = spreadOf(floorTimes);
    std::printf("%-44s median %8.2f ms (%.2f-%.2f)  %s %8.2f ms (%.2f-%.2f)  ratio %.2f (limit %.1f)  load %s\n", what,
                p.median, p.low, p.high, floorName, f.median, f.low, f.high, p.median / f.median, limit,
                loadAverage().c_str());
}

// Runs the work alone and prints it against a fixed budget.
void budget(const char* what, const std::function<void()>& work, double milliseconds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds(); ++i)
        times.push_back(millisecondsOf(work));
    const auto s = spreadOf(times);
    std::printf("%-44s median %8.2f ms (%.2f-%.2f)  budget %.1f ms  load %s\n", what, s.median, s.low, s.high,
                milliseconds, loadAverage().c_str());
}

juce::PluginDescription madeUp(int i)
{
    juce::PluginDescription description;
    description.name = "Instrument " + juce::String(i * 7919 % 5000).paddedLeft('0', 4);
    description.descriptiveName = description.name + " (multi-out)";
    description.pluginFormatName = i % 3 == 0 ? "AudioUnit" : "VST3";
    description.category = "Instrument";
    description.manufacturerName = "Maker " + juce::String(i % 97);
    description.version = "1." + juce::String(i % 10);
    description.fileOrIdentifier = "/plugins/instrument-" + juce::String(i) + ".vst3";
    description.uniqueId = description.deprecatedUid = i + 1;
    description.isInstrument = i % 10 != 0;
    description.numOutputChannels = 2;
    return description;
}

void writeCache(const juce::File& host, int count)
{
    KnownPluginEntries entries;
    for (int i = 0; i < count; ++i)
        entries.types.add(madeUp(i));
    const auto files = preparePluginListCacheFiles(host);
    auto cache = openPluginListCache(files.settingsFile);
    saveKnownPluginList(*cache, entries);
}

void benchBrowser(const juce::File& host)
{
    PluginSelectionComponent browser(nullptr, host);
    browser.setSize(760, 480);
    auto& table = browser.getListComponent()->getTableListBox();
    auto& catalog = *browser.getCatalog();
    juce::Image image(juce::Image::ARGB, 760, 480, true);
    const auto repaint = [&]
    {
        juce::Graphics g(image);
        browser.paintEntireComponent(g, false);
    };
    std::printf("browser: %d instrument rows of %d descriptions\n", table.getNumRows(), catalog.entries().types.size());
    repaint();

    bool forwards = true;
    // A header click: the list sorts itself, the table takes its new snapshot and
    // the window repaints; the cache is written in a later message.
    budget(
        "sort by manufacturer + refresh + repaint",
        [&]
        {
            forwards = !forwards;
            table.getModel()->sortOrderChanged(4, forwards);
            repaint();
        },
        16.0);
    budget(
        "  of which the sort alone",
        [&]
        {
            forwards = !forwards;
            catalog.sort(juce::KnownPluginList::sortByManufacturer, forwards);
        },
        16.0);
    auto* model = dynamic_cast<PluginSelectionComponent::InstrumentPluginTableModel*>(table.getModel());
    budget(
        "  of which the table refresh alone", [&] { model->refresh(); }, 16.0);
    budget(
        "  of which the controls update alone", [&] { browser.updateControls(); }, 16.0);
    budget(
        "cache write after a new order (own message)",
        [&]
        {
            forwards = !forwards;
            catalog.sort(juce::KnownPluginList::sortByManufacturer, forwards);
            browser.saveKnownPluginList();
        },
        0.0);
    budget("full repaint", repaint, 16.0);

    // What the table would spend if every painted cell copied the list.
    const int visibleCells = 4 * (480 / 32);
    budget(
        "a list copy per painted cell (avoided)",
        [&]
        {
            for (int cell = 0; cell < visibleCells; ++cell)
                juce::ignoreUnused(browser.getCatalog()->instrumentPlugins());
        },
        16.0);
}

void benchCache(const juce::File& host, int count)
{
    const auto settings = host.getChildFile("scan-paths.settings");
    const auto what = "list cache load (" + std::to_string(count) + " descriptions)";
    // What the browser's opening reads: the properties and the list, from one read and one check of the file.
    compare(
        what.c_str(),
        [&]
        {
            if (openPluginListCacheWithList(settings).list.entries.types.size() != count)
                std::abort();
        },
        "XML parse", [&] { juce::ignoreUnused(juce::XmlDocument::parse(settings)); }, 1.5);
    const auto bytes = settings.loadFileAsString().toStdString();
    budget(
        "  of which checking the text", [&] { juce::ignoreUnused(pluginListCacheProblem(bytes)); }, 0.0);
    // The whole constructor: reading the cache, the framework's list component, the table.
    budget(
        "  browser opening (constructor)", [&] { PluginSelectionComponent browser(nullptr, host); }, 0.0);
    // The framework's own rebuild, description by description: paid once, when a scan starts.
    const auto xml = openPluginListCache(settings)->getXmlValue("knownPluginList");
    budget(
        "filling the framework's list (scan start)",
        [&]
        {
            juce::KnownPluginList list;
            list.recreateFromXml(*xml);
        },
        0.0);
}

// The import's work on the open sound: the check, the plan, one individual-WAV
// track per bus, names and mixer inputs, and the clean-up.
void importInto(const AutomaticSamplingResult& result)
{
    if (validateSamplingResult(result, 127, 1).failed())
        std::abort();
    auto sound = std::make_shared<DrumImporter>(false);
    sound->setMaxRoundRobins(result.maxRoundRobins);
    juce::Array<juce::URL> reference;
    for (const auto& file : result.outputs.front().files)
        reference.add(juce::URL(file));
    const auto positions = sound->planRoundRobinImport(reference);
    int track = 0;
    for (const auto& output : result.outputs)
    {
        juce::Array<juce::URL> files;
        for (const auto position : positions)
            files.add(juce::URL(output.files[static_cast<int>(position)]));
        sound->addTrack(files, DrumImporter::TrackImportMode::individualWavs, {});
        sound->setTrackMetadata(track++, output.pluginBusName.toStdString(), output.mixerInput.toStdString());
    }
    sound->cleanUpCapturedSound({});
}

void benchImport(const juce::File& folder)
{
    const auto result = kovani::test::sweepTestInstrument(folder.getChildFile("capture"), 128, false);
    std::size_t takes = 0;
    for (const auto& output : result.outputs)
        takes += static_cast<std::size_t>(output.files.size());
    std::printf("capture: %zu buses, %zu takes\n", result.outputs.size(), takes);
    // sox decodes every take of a bus in one run, as the floor.
    std::vector<juce::StringArray> commands;
    for (const auto& output : result.outputs)
    {
        juce::StringArray command{"sox"};
        for (const auto& file : output.files)
            command.add(file.getFullPathName());
        command.add("-n");
        commands.push_back(command);
    }
    budget(
        "  of which planning the round robins (lead bus)",
        [&]
        {
            auto sound = std::make_shared<DrumImporter>(false);
            juce::Array<juce::URL> reference;
            for (const auto& file : result.outputs.front().files)
                reference.add(juce::URL(file));
            juce::ignoreUnused(sound->planRoundRobinImport(reference));
        },
        0.0);
    budget(
        "  of which adding the 3 tracks (no clean-up)",
        [&]
        {
            auto sound = std::make_shared<DrumImporter>(false);
            for (const auto& output : result.outputs)
            {
                juce::Array<juce::URL> files;
                for (const auto& file : output.files)
                    files.add(juce::URL(file));
                sound->addTrack(files, DrumImporter::TrackImportMode::individualWavs, {});
            }
        },
        0.0);
    compare(
        "capture import (127 takes x 3 buses)", [&] { importInto(result); }, "sox decode",
        [&]
        {
            for (const auto& command : commands)
            {
                juce::ChildProcess sox;
                if (!sox.start(command, 0) || !sox.waitForProcessToFinish(60000) || sox.getExitCode() != 0)
                    std::abort();
            }
        },
        1.5);
}
} // namespace

int main()
{
    // A hosted plug-in's editor window meets the display as the app's do.
    kovani::platform::prepareX11Display();
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile temporary;
    const auto folder = temporary.getFile();
    folder.createDirectory();
    if (std::getenv("KOVANI_BENCH_KIT_PRESETS_ONLY") != nullptr)
    {
        benchKitCapturePresets(folder);
        folder.deleteRecursively();
        return 0;
    }
    const auto host = folder.getChildFile("plugin-host");
    writeCache(host, 5000);
    const bool listCacheOnly = std::getenv("KOVANI_BENCH_PLUGIN_LIST_ONLY") != nullptr;

    if (!listCacheOnly)
        benchBrowser(host);
    benchCache(host, 5000);
    const auto smaller = folder.getChildFile("plugin-host-500");
    writeCache(smaller, 500);
    benchCache(smaller, 500);
    if (listCacheOnly)
    {
        folder.deleteRecursively();
        return 0;
    }
    benchImport(folder);
    benchCaptureScreen(folder);
    benchKitCapturePresets(folder);
    benchKitCaptureRun(folder);
    folder.deleteRecursively();
    return 0;
}
