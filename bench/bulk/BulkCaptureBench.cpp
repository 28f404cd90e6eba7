// Bulk capture figures, each against a floor doing the same work the fastest way,
// in alternated runs (project, floor, project, floor, ...): median and range of each
// side, with the load average.
//  1. A kit of 16 rows x 127 velocities x 2 buses of the test instrument, offline:
//     the runner against the same sweeps through the session and sampler alone.
//  2. Building the sound projects from the captured WAVs against sox decoding them.
//  3. Listing 500 presets in the store against reading and parsing the 500 files.
//  4. Listing them beside large files that are no presets (a 50 MB one in the folder, a
//     remembered 50 MB profile; a 10 MB one listed again through the read cache, as the
//     kit capture screen lists after each choice) against the same listing without them.
// KOVANI_BENCH_ROUNDS sets the number of alternated rounds (default 3);
// KOVANI_BENCH_LISTING_ONLY=1 measures only the preset listing.
#include "TestInstrumentLoader.h"
#include "SixteenRowKit.h"
#include "Turns.h"
#include "common/Json.h"
#include "platform/FileRead.h"
#include "pluginhost/bulk/BulkCapturePresetStore.h"
#include "pluginhost/bulk/BulkPluginCaptureRunner.h"
#include "pluginhost/bulk/PresetReadCache.h"
#include "pluginhost/bulk/CapturedSoundProject.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kovani::pluginhost;

namespace
{
int rounds()
{
    return kovani::bench::roundsWanted(3);
}

using kovani::bench::secondsOf;
using kovani::bench::Turns;

// Takes the rows from the shared sixteen-row kit and fixes the settings that affect the work. The
// runner and the bare sweeps are both handed this one configuration, which keeps the comparison
// fair. The sample rate matches the 48000 the test instrument is created with.
BulkCaptureConfiguration kitConfiguration(const juce::AudioPluginInstance& plugin)
{
    auto configuration = kovani::bench::sixteenRowKit(plugin);
    configuration.settings.sampleRate = 48000.0;
    configuration.settings.maximumCaptureSeconds = 0.5;
    return configuration;
}

// The flag is taken by reference because callbacks change it while the dispatch loop runs; a copy
// would never turn true. It is a plain bool, so it must be set on the message thread, the one that
// waits here.
void waitFor(const bool& done)
{
    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// The whole kit through the runner; returns the sound project files.
std::vector<juce::File> runKit(HostedPluginSession& session, const BulkCaptureConfiguration& configuration,
                               const juce::File& kit)
{
    // The callbacks hold references to these two locals. The runner is declared after them and is
    // therefore destroyed before them.
    std::vector<juce::File> sounds;
    bool done = false;
    BulkPluginCaptureRunner runner(session);
    const auto started = runner.start(configuration, kit,
                                      {{},
                                       [&](const juce::File& file, const BulkCaptureInstrument&)
                                       {
                                           // Only notes the file and reports success.
                                           sounds.push_back(file);
                                           return juce::Result::ok();
                                       },
                                       [&](const BulkPluginCaptureRunner::Completion& completion)
                                       {
                                           // A message means the run failed. The flag is set
                                           // either way, so a failed run ends the wait too.
                                           if (completion.message.isNotEmpty())
                                               std::printf("  run failed: %s\n", completion.message.toRawUTF8());
                                           done = true;
                                       }},
                                      {});
    // A run that did not start returns at once instead of waiting for a completion.
    if (started.failed())
    {
        std::printf("  start failed: %s\n", started.getErrorMessage().toRawUTF8());
        return sounds;
    }
    waitFor(done);
    return sounds;
}

// The same sweeps through the session and the sampler alone; returns the sweep results.
std::vector<AutomaticSamplingResult> runSweeps(HostedPluginSession& session,
                                               const BulkCaptureConfiguration& configuration, const juce::File& kit)
{
    std::vector<AutomaticSamplingResult> results;
    for (const auto& row : configuration.instruments)
    {
        // A copy, so that each row's note goes into its own settings and the shared configuration
        // stays as it was.
        auto settings = configuration.settings;
        settings.noteNumber = row.midiNote;
        auto sampler = std::make_shared<AutomaticPluginSampler>(kit.getChildFile(row.name).getChildFile("capture"),
                                                                configuration.mapping, nullptr, settings);
        // The callback holds the sampler by shared pointer, which keeps it alive for as long as
        // any copy of the callback exists.
        HostedPluginSession::CaptureBatchCallbacks callbacks;
        callbacks.onItem = [sampler](unsigned long index, CaptureResult&& result)
        { sampler->addCaptureResult(index, std::move(result)); };
        // Declared inside the loop and captured by reference: the wait below must finish before
        // this iteration ends.
        bool done = false;
        callbacks.onComplete = [&done](juce::String, bool) { done = true; };
        // One batch per row, and the wait makes the rows run one after another, so finish() is
        // called only after the batch has reported its end.
        session.captureBatch(createVelocitySweepRequests(settings, configuration.mapping), callbacks);
        waitFor(done);
        results.push_back(sampler->finish());
    }
    return results;
}

void captureFigures(Turns& capture, Turns& build, const juce::File& scratch)
{
    // The session refers to the device manager, so the manager is declared first and outlives it.
    juce::AudioDeviceManager devices; // no device: the session renders only
    HostedPluginSession session(devices);
    juce::String error;
    auto instance = kovani::test::createTestInstrument("velocity-steps=4", 48000.0, 512, error);
    // The null test comes first, so a missing instrument is never handed to the session. An early
    // return leaves both sets of figures empty, which main looks for before it prints them.
    if (instance == nullptr || session.hostPlugin(instance).isNotEmpty())
    {
        std::printf("could not host the test instrument: %s\n", error.toRawUTF8());
        return;
    }
    const auto configuration = kitConfiguration(*session.getPluginInstance());
    for (int round = 0; round < rounds(); ++round)
    {
        // Each round and each side has its own folder, so no side finds files from an earlier run.
        const auto kit = scratch.getChildFile("runner-" + juce::String(round));
        kit.createDirectory();
        const auto alone = scratch.getChildFile("engine-" + juce::String(round));
        alone.createDirectory();
        // The runner and the sweeps alone take turns, the one going first changing every round.
        std::vector<AutomaticSamplingResult> sweeps;
        // Besides its time, this leaves the sweep results in "sweeps". The two steps that follow
        // need them, and in either order of turns they are filled by then.
        const auto sweepsAlone = [&]
        { capture.floor.push_back(secondsOf([&] { sweeps = runSweeps(session, configuration, alone); })); };
        // Round 0 runs the runner and then the sweeps, round 1 the sweeps and then the runner.
        // Exactly one of the two conditions holds in each round, so both lists grow by one.
        if (round % 2 == 1)
            sweepsAlone();
        capture.project.push_back(secondsOf([&] { runKit(session, configuration, kit); }));
        if (round % 2 == 0)
            sweepsAlone();

        // Sound projects from these WAVs, against sox decoding the same files.
        const auto buildProjects = [&]
        {
            // Works on the bare sweeps' captures, not the runner's, so its time can later be added
            // to theirs.
            build.project.push_back(secondsOf(
                [&]
                {
                    for (std::size_t i = 0; i < sweeps.size(); ++i)
                    {
                        // The project file goes beside the folder that holds the sweep's output,
                        // not into it.
                        const auto folder = sweeps[i].outputDirectory.getParentDirectory();
                        writeCapturedSoundProject(sweeps[i], folder.getChildFile("sound.k-studio"), "Sound", {});
                    }
                }));
        };
        // The order alternates here as well: in even rounds the projects are built before sox
        // reads the WAVs, in odd rounds after.
        if (round % 2 == 0)
            buildProjects();
        build.floor.push_back(secondsOf(
            [&]
            {
                for (const auto& sweep : sweeps)
                    for (const auto& output : sweep.outputs)
                    {
                        // One sox process for each output of a sweep, given all of that output's
                        // files at once. Writing to /dev/null makes it decode everything without
                        // any disk writes in the figure.
                        juce::StringArray arguments{"sox", "-q"};
                        for (const auto& file : output.files)
                            arguments.add(file.getFullPathName());
                        arguments.addArray(juce::StringArray{"-t", "wav", "/dev/null"});
                        juce::ChildProcess sox;
                        // With no stream flags the output is not collected, so there is no pipe
                        // that could fill up and stall the process.
                        if (!sox.start(arguments, 0))
                            std::printf("  sox did not start\n");
                        // A timeout of -1 waits for as long as it takes, so the processes run one
                        // at a time and the time covers them whole.
                        sox.waitForProcessToFinish(-1);
                    }
            }));
        if (round % 2 == 1)
            buildProjects();
        // Both folders are removed only now, since the projects and sox read from the bare sweeps'
        // folder; the disk never holds more than one round's captures.
        kit.deleteRecursively();
        alone.deleteRecursively();
    }
}

// Builds a preset's content from a bare description and a single bus, with no plugin loaded. The
// sixteen rows take the notes 36 to 51.
BulkCaptureConfiguration listedConfiguration()
{
    juce::PluginDescription description;
    description.name = "Drums";
    description.pluginFormatName = "VST3";
    OutputBusDescription bus;
    bus.name = "Main";
    auto configuration = createDefaultBulkCaptureConfiguration(description, {bus});
    configuration.mapping.outputs[0].assignMixerInput("kick-in");
    for (int row = 0; row < 16; ++row)
    {
        BulkCaptureInstrument instrument;
        instrument.name = "Sound " + juce::String(row + 1);
        instrument.midiNote = 36 + row;
        configuration.instruments.push_back(instrument);
    }
    return configuration;
}

void writePresets(const juce::File& folder)
{
    auto configuration = listedConfiguration();
    folder.createDirectory();
    // One configuration is reused with only its name changed, "Preset 0" to "Preset 499". The
    // checks on the number listed expect exactly these 500.
    for (int i = 0; i < 500; ++i)
    {
        configuration.name = "Preset " + juce::String(i);
        folder.getChildFile("preset-" + juce::String(i) + ".json")
            .replaceWithText(BulkCapturePresetStore::serialisePreset(configuration));
    }
}

void listingFigures(Turns& listing, const juce::File& scratch)
{
    const auto user = scratch.getChildFile("presets");
    writePresets(user);
    const BulkCapturePresetStore store(user, {});
    // Set by the project's turns and read after them, so the check below sees the count of the
    // last listing.
    std::size_t listed = 0;
    // Cheap enough for many turns.
    listing = kovani::bench::takeTimedTurns(
        std::max(rounds(), 15), [&] { listed = store.listPresets().size(); },
        [&]
        {
            // Only the folder itself is searched, not those below it. The parsed document is
            // thrown away: the floor is the reading and parsing alone.
            for (const auto& file : user.findChildFiles(juce::File::findFiles, false, "*.json"))
            {
                const auto content = kovani::platform::readRegularFile(file.getFullPathName().toStdString(),
                                                                       kovani::platform::maxDocumentBytes);
                rapidjson::Document document;
                parseJson(document, content.bytes, false);
            }
        });
    if (listed != 500)
        std::printf("  listed %zu presets, not 500\n", listed);
}

// Valid JSON of about the size, and no preset.
void writeNotAPreset(const juce::File& file, std::size_t bytes)
{
    file.getParentDirectory().createDirectory();
    // The text around the filler adds 13 bytes to the size asked for. The largest size used, 50 <<
    // 20 = 52,428,800, fits the int that repeatedString takes.
    file.replaceWithText("{\"notes\": \"" + juce::String::repeatedString("x", static_cast<int>(bytes)) + "\"}");
}

void badFileFigures(Turns& bySize, Turns& cached, const juce::File& scratch)
{
    // Both folders get the same 500 presets, so the large files are the only difference between
    // the two listings.
    const auto clean = scratch.getChildFile("clean");
    const auto bad = scratch.getChildFile("bad");
    writePresets(clean);
    writePresets(bad);
    writeNotAPreset(bad.getChildFile("notes.json"), std::size_t{50} << 20);
    // The profile lies outside both preset folders, so only the list of remembered paths written
    // below leads to it.
    const auto profile = scratch.getChildFile("shared").getChildFile("profile.json");
    writeNotAPreset(profile, std::size_t{50} << 20);
    bad.getChildFile(".external-profiles")
        .replaceWithText("{\"schemaVersion\": 1, \"paths\": [\"" + profile.getFullPathName() + "\"]}");
    const BulkCapturePresetStore cleanStore(clean, {});
    const BulkCapturePresetStore badStore(bad, {});
    std::size_t listed = 0;
    bySize = kovani::bench::takeTimedTurns(
        std::max(rounds(), 15), [&] { listed = badStore.listPresets().size(); }, [&] { cleanStore.listPresets(); });
    if (listed != 500)
        std::printf("  listed %zu presets beside the large files, not 500\n", listed);

    // Under the size cap: refused once, then known by its stamp.
    bad.getChildFile("notes.json").deleteFile();
    // The remembered profile goes as well, so the second figure has one difference left, the 10 MB
    // file.
    bad.getChildFile(".external-profiles").deleteFile();
    writeNotAPreset(bad.getChildFile("notes.json"), std::size_t{10} << 20);
    // Each folder has a cache of its own, so listing one cannot fill or disturb what is kept for
    // the other.
    PresetReadCache cleanCache;
    PresetReadCache badCache;
    // Loads straight from the user folder so that the cache can be passed in. The list of files
    // and the presets are new on each call; only the cache carries over from one to the next.
    const auto listAgain = [](const BulkCapturePresetStore& store, PresetReadCache& cache)
    {
        ListedPresetFiles files;
        std::vector<BulkCapturePreset> presets;
        store.loadPresetsFrom(store.userDirectory, false, files, presets, &cache);
        cache.forgetUnread();
        return presets.size();
    };
    // One untimed listing of each folder fills its cache, so the timed turns measure only repeated
    // listings.
    listAgain(cleanStore, cleanCache);
    listAgain(badStore, badCache);
    cached = kovani::bench::takeTimedTurns(
        std::max(rounds(), 15), [&] { listed = listAgain(badStore, badCache); },
        [&] { listAgain(cleanStore, cleanCache); });
    if (listed != 500)
        std::printf("  listed %zu presets again beside the 10 MB file, not 500\n", listed);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    // createTempFile only picks an unused name; the folder itself is made by the next call.
    const auto scratch = juce::File::createTempFile("bulk-bench");
    scratch.createDirectory();
    Turns capture, build, listing, bySize, cached;
    // Only the presence of the variable counts: any value, even "0", skips the captures.
    if (std::getenv("KOVANI_BENCH_LISTING_ONLY") == nullptr)
        captureFigures(capture, build, scratch);
    listingFigures(listing, scratch);
    badFileFigures(bySize, cached, scratch);
    // The figures are all in memory by now, so the files can go before anything is printed.
    scratch.deleteRecursively();
    std::printf("Bulk capture, %d alternated rounds\n", rounds());
    const auto show =
        [](const std::string& label, const Turns& turns, const std::string& floorName, const std::string& goal)
    { std::printf("%s\n", kovani::bench::compare(label, turns, floorName, goal, 1.0, "s", 3).c_str()); };
    // Empty when the captures were skipped or the instrument could not be hosted; the three
    // capture figures are then left out and the listings still print.
    if (!capture.project.empty())
    {
        show("Kit of 16 rows x 127 velocities x 2 buses, offline: the runner", capture, "the session and sampler alone",
             "1.05 or less");
        Turns whole{capture.project, {}};
        // Both lists gain one entry per round, so index i is the same round in each: sweeps of 10
        // s and a build of 0.5 s give a floor of 10.5 s.
        for (std::size_t i = 0; i < capture.floor.size(); ++i)
            whole.floor.push_back(capture.floor[i] + build.project[i]);
        show("The same kit: the runner", whole, "the sweeps alone plus building their sound projects", "1.05 or less");
        show("Sound projects of those 16 sweeps from their WAVs", build, "sox decoding the same files", "1.5 or less");
    }
    show("Listing 500 presets", listing, "reading and parsing the 500 files", "1.5 or less");
    show("Listing 500 presets beside a 50 MB file and a remembered 50 MB profile that are no presets", bySize,
         "listing the 500 presets alone", "1.05 or less");
    show("Listing 500 presets again through the read cache beside a 10 MB file that is no preset", cached,
         "the same listing without that file", "1.05 or less");
    // The goals are only printed beside the figures; a missed one does not change the exit status.
    return 0;
}
