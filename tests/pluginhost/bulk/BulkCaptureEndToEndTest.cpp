/*
 * These tests host the test plug-in, run whole bulk captures through it and then look at what is
 * left on disk: the sound folders, the sound projects and the kit file. kitConfiguration gives the
 * runs small fixed settings, so the tests can expect exact sample counts. KitCapture owns the
 * folder, the session and the results of one run. Its run method starts a runner, hands each
 * finished sound to KitFile::commit, which rewrites the kit file, and pumps until the completion
 * arrives. A test must host a plug-in before it calls run, and may read completion only after run
 * has returned true.
 */
#include "pluginhost/bulk/BulkFixtures.h"
#include "SessionFixture.h"
#include "kitdocument/CapturedGroups.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "pluginhost/bulk/BulkCaptureReports.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/bulk/BulkPluginCaptureRunner.h"
#include "sound/DrumImporter.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace kovani;
using namespace kovani::pluginhost;
namespace fs = std::filesystem;

namespace
{
using kovani::test::row;

// Main and Mono captured, Twin and Silent set unused; 16 velocities in steps of 4
// near-duplicates each.
BulkCaptureConfiguration kitConfiguration(const HostedPluginSession& session, std::vector<BulkCaptureInstrument> rows)
{
    // The outputs come from the buses the hosted instance reports, so a plug-in must already be
    // hosted in the session. It must report at least two buses, since outputs 0 and 1 are indexed
    // without a check.
    auto configuration = createDefaultBulkCaptureConfiguration(test::testInstrumentDescription(),
                                                               describeOutputBuses(*session.getPluginInstance()));
    auto& outputs = configuration.mapping.outputs;
    outputs[0].assignMixerInput("kick-in");
    outputs[0].roundRobinReference = true;
    outputs[1].assignMixerInput("snare-top-dyn");
    outputs[1].trackName = "";
    // Outputs beyond the first two are switched off and also marked as unused on purpose. Two
    // outputs therefore remain, which is why the tests expect two tracks in each captured sound.
    for (std::size_t i = 2; i < outputs.size(); ++i)
    {
        outputs[i].enabled = false;
        outputs[i].explicitlyUnused = true;
    }
    auto& s = configuration.settings;
    s.sampleRate = 48000.0;
    s.blockSize = 256;
    // Both ends count: 127 down to 112 is 16 velocities, and with one take at each a sound makes
    // 16 samples. Eight sounds give the 128 samples and two sounds the 32 takes expected below, so
    // a change to this range changes those numbers too.
    s.highestVelocity = 127;
    s.lowestVelocity = 112;
    s.noteLengthSeconds = 0.05;
    s.maximumCaptureSeconds = 1.0;
    s.minimumTailCaptureSeconds = 0.05;
    configuration.instruments = std::move(rows);
    return configuration;
}

// Adds each finished sound to the kit file as the kit editor does, with the
// sounds of the same mapping committed before it.
struct KitFile
{
    fs::path file;
    // Keyed by the mapping id and kept across commits, so the second and third sounds of a mapping
    // are added together with those that came before. It lives as long as the KitFile, which is
    // one run in these tests.
    std::map<juce::String, std::vector<kitdocument::CapturedGroupSound>> groups;

    // Adds one sound by reading the kit file, building the updated document and writing it back.
    // Exceptions become a failed Result carrying their text, because the runner's callback reports
    // failure through its return value.
    juce::Result commit(const juce::File& sound, const BulkCaptureInstrument& instrument)
    {
        try
        {
            const auto mapping = capturegrouping::mappingId(instrument);
            const fs::path project(sound.getFullPathName().toStdString());
            std::vector<kitdocument::CapturedGroupSound> alone;
            // A sound without a mapping gets the empty local group, so unrelated sounds are not
            // gathered under one empty key. With a mapping, the sound is pushed into its group
            // first, so the group passed on already includes it: for the Hi-Hat rows it holds one,
            // then two, then three entries.
            auto& group = mapping.isEmpty() ? alone : groups[mapping];
            if (mapping.isNotEmpty())
                group.push_back({project, instrument.controllerValue});
            // The kit is read from disk for each sound rather than kept in memory, so every commit
            // builds on what the last one wrote. The test with the dying plug-in depends on this
            // file already holding the earlier sounds.
            const auto kit = kitdocument::readJsonFile(file);
            const auto updated =
                kitdocument::addCapturedSound(kit, file, project, capturegrouping::destinationPadName(instrument),
                                              instrument.articulation, group, instrument.mappingGroup);
            kitdocument::writeKitFile(file, updated); // as the kit editor writes it
            return juce::Result::ok();
        }
        catch (const std::exception& error)
        {
            return juce::Result::fail(error.what());
        }
    }
};

const char* const emptyKit = R"({"name": "Kit", "instruments": []})";

// Everything one capture run needs, with its outcome. The order of the members matters: kitFolder
// is built from folder and kit from kitFolder. Members are destroyed in reverse, so the session
// fixture goes before the temporary folder it captured into.
struct KitCapture
{
    test::TempFolder folder;
    fs::path kitFolder = folder / "Kit";
    KitFile kit{kitFolder / "Kit.k-studio-kit", {}};
    test::SessionFixture fixture;
    std::optional<BulkPluginCaptureRunner::Completion> completion;
    // Filled before the kit is written, so it records each sound the runner handed over, even one
    // whose commit then fails.
    std::vector<juce::File> committed;
    // Optional hook for a test that has to act during the run. It receives the runner itself, so
    // that it can cancel it.
    std::function<void(BulkPluginCaptureRunner&, const BulkCaptureProgress&)> onProgress;

    KitCapture() { test::writeFile(kit.file, emptyKit); }
    // Captures into a kit that already exists elsewhere.
    explicit KitCapture(const fs::path& existingKit) : kitFolder(existingKit.parent_path()), kit{existingKit, {}} {}

    // Runs one capture to its end and returns true if it started and completed within 60 seconds.
    // A completed run may still have failed or been cancelled; completion tells which. The
    // callbacks refer to the local runner and to this object, so both have to stay alive while
    // messages are pumped.
    bool run(BulkCaptureConfiguration configuration)
    {
        BulkPluginCaptureRunner runner(fixture.session);
        BulkPluginCaptureRunner::Callbacks callbacks{
            [&](const BulkCaptureProgress& progress)
            {
                if (onProgress)
                    onProgress(runner, progress);
            },
            [&](const juce::File& sound, const BulkCaptureInstrument& instrument)
            {
                committed.push_back(sound);
                return kit.commit(sound, instrument);
            },
            [&](const BulkPluginCaptureRunner::Completion& c) { completion = c; }};
        const auto started = runner.start(std::move(configuration), juce::File(kitFolder.string()), callbacks, {});
        EXPECT_EQ(started.getErrorMessage(), "");
        // When the start was refused, the && skips the pumping, so the test does not wait a minute
        // for a completion that cannot come.
        return started.wasOk() && fixture.pumpUntil([&] { return completion.has_value(); }, std::chrono::seconds(60));
    }

    std::vector<std::string> soundFolders() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(kitFolder))
            if (entry.is_directory() && entry.path().filename() != "images") // the kit's pictures
                names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to be comparable. The
        // order is by character, not by number: "cc-0", "cc-127", "cc-64".
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Loads a project as the sound importer does and gives the number of its tracks through the
// parameter. The result is true whenever loadProject returns; if it throws, tracks stays as the
// caller set it and gtest reports the exception.
bool loadsAsSound(const juce::File& project, std::size_t& tracks)
{
    DrumImporter sound(false);
    double progress = 0.0;
    sound.loadProject(fs::path(project.getFullPathName().toStdString()), progress, nullptr, nullptr);
    tracks = sound.tracks->size();
    return true;
}
} // namespace

TEST(BulkCaptureEndToEnd, TestInstrumentBecomesAKit)
{
    KitCapture capture;
    ASSERT_EQ(capture.fixture.hostVst3("velocity-steps=4"), "");
    // The three Hi-Hat rows share name and note and differ in the controller value, so their
    // folders need the note and value added to stay apart. The two Ride rows have names of their
    // own but share one pad, so they test grouping without a clash of folder names.
    const std::vector<BulkCaptureInstrument> rows{
        row("Kick", 36),
        row("Snare", 38),
        row("Hi-Hat", 42, 127, {}, "hh", "Hi-Hat"),
        row("Hi-Hat", 42, 64, {}, "hh", "Hi-Hat"),
        row("Hi-Hat", 42, 0, {}, "hh", "Hi-Hat"),
        row("Ride bow", 51, 0, "Bow", "ride", "Ride"),
        row("Ride edge", 52, 127, "Bow", "ride", "Ride"),
        row("Tom", 45),
    };
    ASSERT_TRUE(capture.run(kitConfiguration(capture.fixture.session, rows)));
    const auto& c = *capture.completion;
    EXPECT_EQ(c.message, "");
    EXPECT_FALSE(c.cancelled);
    EXPECT_EQ(c.soundsAdded, 8u);
    EXPECT_EQ(c.soundCount, 8u);
    EXPECT_EQ(c.samplesGenerated, 8u * 16u);
    EXPECT_GT(c.removedAsDuplicates, 0u);
    // Each generated sample must end in exactly one of three counts: removed as a duplicate, above
    // the round robin limit, or kept. Here they have to add up to 128.
    EXPECT_EQ(c.removedAsDuplicates + c.aboveMaxRoundRobins + c.samplesKept, c.samplesGenerated);

    EXPECT_EQ(capture.soundFolders(),
              (std::vector<std::string>{"Hi-Hat-note-42-cc-0", "Hi-Hat-note-42-cc-127", "Hi-Hat-note-42-cc-64", "Kick",
                                        "Ride bow", "Ride edge", "Snare", "Tom"}));
    for (const auto& sound : capture.committed)
    {
        std::size_t tracks = 0;
        EXPECT_TRUE(loadsAsSound(sound, tracks)) << sound.getFullPathName();
        // One track for each enabled output. The unused outputs must not show up as empty tracks.
        EXPECT_EQ(tracks, 2u) << sound.getFullPathName();
        EXPECT_EQ(sound.getFileNameWithoutExtension(), sound.getParentDirectory().getFileName());
    }

    const auto kit = kitdocument::readJsonFile(capture.kit.file);
    EXPECT_TRUE(kitdocument::validate(kit));
    std::map<std::string, std::size_t> articulations;
    for (const auto& instrument : kit["instruments"].GetArray())
        articulations[instrument["name"].GetString()] = instrument["articulations"].Size();
    // The eight sounds become five pads, with 3 + 1 + 2 + 1 + 1 articulations: rows of one mapping
    // share a pad and the others get their own.
    EXPECT_EQ(articulations,
              (std::map<std::string, std::size_t>{{"Hi-Hat", 3}, {"Kick", 1}, {"Ride", 2}, {"Snare", 1}, {"Tom", 1}}));
}

// Runs killed with kill -9 left sound folders the kit never took over, and a sweep's
// working folder: the next run removes them and takes their names again; another
// Studio's run going on in the same kit keeps its folder, and so does the user's.
TEST(BulkCaptureEndToEnd, FoldersOfKilledRunsGoAndTheirNamesAreFreeAgain)
{
    KitCapture capture;
    ASSERT_EQ(capture.fixture.hostVst3("velocity-steps=4"), "");
    const auto kitFolder = juce::String(capture.kitFolder.string());
    // Killed as kill -9 does however the test ends.
    test::CaptureHolderProcess killedKick, killedSweep, liveSnare;
    // The first two holders are nested: one holds the sound folder Kick and the other works inside
    // it. Both are killed before the run begins, while the Snare holder stays alive through it.
    // Each start must return a non-empty text before the test goes on.
    ASSERT_FALSE(killedKick.start(CAPTURE_HOLDER_PATH, {"sound", kitFolder, "Kick"}).empty());
    ASSERT_FALSE(killedSweep.start(CAPTURE_HOLDER_PATH, {"sweep", kitFolder + "/Kick"}).empty());
    ASSERT_FALSE(liveSnare.start(CAPTURE_HOLDER_PATH, {"sound", kitFolder, "Snare"}).empty());
    killedKick.kill();
    killedSweep.kill();
    test::writeFile(capture.kitFolder / "Tom" / "notes.txt", "the user's");

    ASSERT_TRUE(capture.run(kitConfiguration(capture.fixture.session, {row("Kick", 36), row("Snare", 38)})));
    EXPECT_EQ(capture.completion->soundsAdded, 2u);
    // Kick is taken again under its plain name because its holder is dead. Snare is still held, so
    // the new sound moves on to Snare-2. Tom is not captured in this run and has to stay as the
    // user left it.
    EXPECT_EQ(capture.soundFolders(), (std::vector<std::string>{"Kick", "Snare", "Snare-2", "Tom"}));
    // The name Kick alone would not show whether the old folder was removed or merely written
    // into. The holder's own file tells the two apart.
    EXPECT_FALSE(fs::exists(capture.kitFolder / "Kick" / "capture-holder.txt")) << "the killed run's folder stayed";
    EXPECT_TRUE(fs::exists(capture.kitFolder / "Snare" / "capture-holder.txt")) << "a live run's folder was removed";
    // What the kit took over carries no mark of an unfinished capture.
    for (const auto* sound : {"Kick", "Snare-2"})
        EXPECT_FALSE(fs::exists(capture.kitFolder / sound / ".kovani-unfinished-capture")) << sound;
}

TEST(BulkCaptureEndToEnd, CancelInTheMiddleLeavesNoHalfWrittenSound)
{
    KitCapture capture;
    ASSERT_EQ(capture.fixture.hostVst3("velocity-steps=4"), "");
    capture.onProgress = [](BulkPluginCaptureRunner& runner, const BulkCaptureProgress& progress)
    {
        // The index counts from zero, so this cancels while the second sound, Snare, is being
        // saved. Kick is in the kit by then and Tom has not been started, which gives the single
        // added sound expected below.
        if (progress.soundIndex == 1 && progress.phase == BulkCaptureProgress::Phase::savingSound)
            runner.cancel();
    };
    ASSERT_TRUE(
        capture.run(kitConfiguration(capture.fixture.session, {row("Kick", 36), row("Snare", 38), row("Tom", 45)})));
    EXPECT_TRUE(capture.completion->cancelled);
    EXPECT_EQ(capture.completion->soundsAdded, 1u);
    EXPECT_EQ(capture.soundFolders(), (std::vector<std::string>{"Kick"}));
    std::size_t projects = 0;
    for (const auto& entry : fs::recursive_directory_iterator(capture.kitFolder))
    {
        const auto name = entry.path().filename().string();
        // A file or folder with ".new-" in its name would be a leftover of a write that did not
        // finish, so the whole tree is searched and not just the top level.
        EXPECT_EQ(name.find(".new-"), std::string::npos) << entry.path();
        // The extension runs from the last dot to the end, so the kit file, with ".k-studio-kit",
        // is not counted as a sound project.
        projects += entry.path().extension() == ".k-studio" ? 1 : 0;
    }
    EXPECT_EQ(projects, 1u);
}

TEST(BulkCaptureEndToEnd, GarbageAudioKeepsTheSoundOutOfTheKit)
{
    // Each plug-in switch is paired with the words the message must use for that kind of bad
    // audio.
    const std::pair<const char*, const char*> modes[] = {
        {"output=nonfinite", "non-finite values (NaN or infinity)"},
        {"output=absurd", "values more than 100 times full scale"},
    };
    for (const auto& [switches, values] : modes)
    {
        SCOPED_TRACE(switches);
        KitCapture capture;
        ASSERT_EQ(capture.fixture.hostVst3(switches), "");
        ASSERT_TRUE(capture.run(kitConfiguration(capture.fixture.session, {row("Kick", 36), row("Snare", 38)})));
        const auto& c = *capture.completion;
        // The message names the very first take, at the highest velocity, so the run has to stop
        // there and not go on to Snare.
        EXPECT_EQ(c.message, juce::String("The sound \"Kick\" was not added to the kit. The plug-in produced invalid "
                                          "audio at velocity 127, pass 1: output \"Main\" contains ") +
                                 values + ".");
        EXPECT_FALSE(c.cancelled);
        EXPECT_EQ(c.soundsAdded, 0u);
        // An empty list means the commit callback was not called at all: the audio is refused
        // before the sound is offered to the kit.
        EXPECT_TRUE(capture.committed.empty());
        EXPECT_TRUE(capture.soundFolders().empty());
        EXPECT_EQ(test::entryCount(capture.kitFolder), 1u); // the kit file alone
        // The text must match to the byte, which also rules out a rewrite that merely means the
        // same.
        EXPECT_EQ(test::readFile(capture.kit.file), emptyKit);

        const auto outcome = describeBulkCaptureCompletion(c);
        EXPECT_EQ(outcome.summaryTitle, "Bulk capture stopped");
        EXPECT_TRUE(outcome.summaryText.contains(c.message)) << outcome.summaryText;
    }
}

TEST(BulkCaptureEndToEnd, TheSummaryCountsTakesThatReachedFullScale)
{
    // At velocities 127 to 112 every hit passes full scale four times over, none at the plain level.
    const std::pair<const char*, std::size_t> levels[] = {{"gain=4", 32}, {"gain=1", 0}};
    for (const auto& [switches, clipped] : levels)
    {
        SCOPED_TRACE(switches);
        KitCapture capture;
        ASSERT_EQ(capture.fixture.hostVst3(switches), "");
        ASSERT_TRUE(capture.run(kitConfiguration(capture.fixture.session, {row("Kick", 36), row("Snare", 38)})));
        const auto& c = *capture.completion;
        EXPECT_EQ(c.message, "");
        EXPECT_EQ(c.soundsAdded, 2u);
        EXPECT_EQ(c.samplesGenerated, 32u);
        EXPECT_EQ(c.clippedTakes, clipped);
        const auto summary = describeBulkCaptureCompletion(c).summaryText;
        // Checking the end of the text covers both cases. Without clipping, the summary has to
        // stop right after the kept count, so a warning about zero takes would fail the test.
        const auto ending = clipped == 0 ? "Samples kept: " + juce::String(c.samplesKept)
                                         : juce::String("\n\n32 of 32 takes reached full scale and were clipped. "
                                                        "Lower the plug-in's output level and capture again to keep "
                                                        "the peaks.");
        EXPECT_TRUE(summary.endsWith(ending)) << summary;
    }
}

// Runs in a child process: a kit capture of three sounds whose plug-in ends the
// process at its third note, that is the third sound's only take.
TEST(BulkCaptureChild, KitCaptureWhosePluginDies)
{
    // The parent test passes the kit's path in this variable. In an ordinary run it is not set and
    // the test skips itself, as it would otherwise end the whole test process.
    const char* kitFile = std::getenv("KOVANI_DYING_KIT_CAPTURE");
    if (kitFile == nullptr)
        GTEST_SKIP() << "runs only as the child of the dying kit capture test";
    // The kit lies in a folder the parent owns, so it can still be examined after this process has
    // died.
    KitCapture capture{fs::path(kitFile)};
    ASSERT_EQ(capture.fixture.hostVst3("abort-at-note=3"), "");
    auto configuration = kitConfiguration(capture.fixture.session, {row("Kick", 36), row("Snare", 38), row("Tom", 45)});
    // With 127 as both ends there is one take per sound, so the third note belongs to Tom. With
    // the usual 16 velocities it would fall within Kick, before any sound had reached the kit.
    configuration.settings.lowestVelocity = 127;
    capture.run(std::move(configuration));
}

TEST(BulkCaptureEndToEnd, APluginThatKillsTheAppAtTheThirdSoundLeavesTheKitWithTheTwoBefore)
{
    test::TempFolder temp;
    const auto kitFile = temp / "Kit" / "Kit.k-studio-kit";
    test::writeFile(kitFile, emptyKit);

    juce::ChildProcess child;
    ::setenv("KOVANI_DYING_KIT_CAPTURE", kitFile.c_str(), 1);
    // The test program starts itself again, with a filter that selects just the child test. The
    // variable is set before the start because the child inherits the environment at that moment.
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // The result is kept and asserted only after the variable is cleared. A failed assertion
    // leaves the test at once, and a variable still set would let the child test run in this
    // process.
    const bool started = child.start(juce::StringArray{self, "--gtest_filter=BulkCaptureChild.*"});
    ::unsetenv("KOVANI_DYING_KIT_CAPTURE");
    ASSERT_TRUE(started);
    // Reads until the child has ended, so the kit file is not examined while the child could still
    // be writing it.
    const auto output = child.readAllProcessOutput();
    // It died on a signal inside the capture, before gtest could report.
    EXPECT_TRUE(output.contains("[ RUN      ] BulkCaptureChild.KitCaptureWhosePluginDies")) << output;
    EXPECT_FALSE(output.contains("[       OK ]")) << output;
    // A skipped child would also print no OK, so this check makes sure the variable reached it and
    // the capture was really tried.
    EXPECT_FALSE(output.contains("SKIPPED")) << output;

    const auto kit = kitdocument::readJsonFile(kitFile);
    ASSERT_TRUE(kitdocument::validate(kit));
    std::vector<std::string> names;
    for (const auto& instrument : kit["instruments"].GetArray())
    {
        names.push_back(instrument["name"].GetString());
        // This has to be an assertion that ends the test, since the first articulation is indexed
        // next.
        ASSERT_EQ(instrument["articulations"].Size(), 1u);
        const auto project =
            kitdocument::resolveKitFilePath(instrument["articulations"][0]["soundPath"].GetString(), kitFile);
        std::size_t tracks = 0;
        EXPECT_TRUE(loadsAsSound(juce::File(project.string()), tracks)) << project;
        EXPECT_EQ(tracks, 2u) << project;
    }
    // The names are compared unsorted, so the kit must also list the sounds in the order they were
    // captured.
    EXPECT_EQ(names, (std::vector<std::string>{"Kick", "Snare"}));
    // The sound being captured when the process died never became a sound project.
    EXPECT_FALSE(fs::exists(temp / "Kit" / "Tom" / "Tom.k-studio"));
}
