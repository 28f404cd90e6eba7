/*
 * Runs bulk captures against a scripted host and a temporary kit folder, and checks what a run
 * reports, what it leaves on disk and how it ends. Each test builds a KitRun, may set hooks that
 * fail, cancel or destroy the runner at a chosen moment, calls start() and pumps the message loop
 * until the work is over. Reports and commits are recorded before the hook runs, so a hook can
 * look at the sound it was called for. Sounds are captured in row order, so the folders left
 * behind show how far a run came.
 */
#include "pluginhost/bulk/BulkPluginCaptureRunner.h"
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/ScriptedHost.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace kovani::pluginhost;
using kovani::test::pumpMessagesUntil;
using kovani::test::ScriptedHost;
using kovani::test::TempFolder;
using Phase = BulkCaptureProgress::Phase;

namespace
{
// Four enabled rows with velocities 8 down to 1 give the 32 captures the tests count on. Expected
// names, notes and sound indexes below depend on this row order.
BulkCaptureConfiguration fourSounds()
{
    auto configuration = kovani::test::validConfiguration();
    // Starts as a copy of output 0, so fields not set here match it. The copy gets its own bus,
    // names and mixer input and is not a round robin reference.
    auto second = configuration.mapping.outputs[0];
    second.busIndex = 1;
    second.busIdentifier = "output-bus:1";
    second.pluginBusName = "Room";
    second.trackName = "";
    second.mixerInput = "room-stereo-front";
    second.roundRobinReference = false;
    configuration.mapping.outputs.push_back(second);
    auto& s = configuration.settings;
    // Short times keep 32 captures quick. Note and minimum tail add up to 0.07 s and the
    // similarity window is 0.05 s, both below the 0.2 s maximum.
    s.highestVelocity = 8;
    s.lowestVelocity = 1;
    s.noteLengthSeconds = 0.02;
    s.maximumCaptureSeconds = 0.2;
    s.minimumTailCaptureSeconds = 0.05;
    s.similaritySettings.windowSeconds = 0.05;
    s.similaritySettings.maxLagSeconds = 0.001;
    s.similaritySettings.minimumWindowSeconds = 0.01;
    configuration.instruments.clear();
    for (const auto* name : {"Kick", "Snare", "Tom", "Crash"})
    {
        BulkCaptureInstrument row;
        row.name = name;
        // Counted from the rows added so far: Kick 36, Snare 37, Tom 38, Crash 39. The expected
        // name Tom-note-38 comes from this.
        row.midiNote = 36 + static_cast<int>(configuration.instruments.size());
        configuration.instruments.push_back(row);
    }
    BulkCaptureInstrument skipped;
    skipped.name = "Skipped";
    skipped.enabled = false;
    // Inserted after the notes are given out, so it shifts none of them. Sitting between Kick and
    // Snare, it shows that sound indexes count enabled rows: index 1 is Snare, not this row.
    configuration.instruments.insert(configuration.instruments.begin() + 1, skipped);
    return configuration;
}

// A run with everything it reported.
struct KitRun
{
    // Declaration order matters: the runner is built from the host's driver, and destruction in
    // reverse order takes the runner away before the host and the folder.
    TempFolder folder;
    juce::File kit{juce::String(folder.path().string())};
    ScriptedHost host;
    std::unique_ptr<BulkPluginCaptureRunner> runner = std::make_unique<BulkPluginCaptureRunner>(host.driver());
    std::vector<BulkCaptureProgress> reports;
    std::vector<juce::File> committed;
    std::optional<BulkPluginCaptureRunner::Completion> completion;
    int completions = 0;
    // Hooks are optional: an empty one is skipped, and without onCommit the commit succeeds.
    std::function<void(const BulkCaptureProgress&)> onProgress;
    std::function<juce::Result(int soundNumber)> onCommit;
    std::function<void()> onCompletion;

    BulkPluginCaptureRunner::Callbacks callbacks()
    {
        // The lambdas hold this, so the KitRun has to stay in place during a run. Each hook comes
        // last and nothing is touched after it, because it may destroy the runner that is calling.
        return {[this](const BulkCaptureProgress& progress)
                {
                    reports.push_back(progress);
                    if (onProgress)
                        onProgress(progress);
                },
                [this](const juce::File& file, const BulkCaptureInstrument&)
                {
                    // Recorded before the hook decides, so a refused sound is in the list too. The
                    // hook gets the new size as its number, counted from 1: 3 for the third sound.
                    committed.push_back(file);
                    return onCommit ? onCommit(static_cast<int>(committed.size())) : juce::Result::ok();
                },
                [this](const BulkPluginCaptureRunner::Completion& result)
                {
                    completion = result;
                    ++completions;
                    if (onCompletion)
                        onCompletion();
                }};
    }

    juce::Result start(BulkCaptureConfiguration configuration = fourSounds())
    {
        // The last argument holds a name already taken in the kit, which forces a longer name on
        // the Tom row.
        return runner->start(std::move(configuration), kit, callbacks(), {"Tom"});
    }

    // Waits for the completion and for an idle host, so that no work is under way when a test
    // looks at the folders. A runner destroyed before its completion leaves that field empty, so
    // tests doing this pump on the host instead.
    bool waitForEnd()
    {
        return pumpMessagesUntil([this] { return completion.has_value() && host.idle(); }, std::chrono::seconds(60)) &&
               pumpMessagesUntil([this] { return host.idle(); }, std::chrono::seconds(60));
    }

    std::vector<juce::String> soundFolders() const
    {
        // Sorted below, because a directory listing has no fixed order and the tests compare whole
        // lists. Files directly in the kit folder, such as a kit document, are left out.
        std::vector<juce::String> names;
        for (const auto& child : kit.findChildFiles(juce::File::findDirectories, false))
            names.push_back(child.getFileName());
        std::sort(names.begin(), names.end());
        return names;
    }
};
} // namespace

TEST(BulkPluginCaptureRunner, CapturesEveryEnabledRowAsACommittedSound)
{
    KitRun run;
    ASSERT_TRUE(run.start().wasOk());
    EXPECT_TRUE(run.runner->isRunning());
    ASSERT_TRUE(run.waitForEnd());
    ASSERT_TRUE(run.completion.has_value());
    const auto& c = *run.completion;
    EXPECT_EQ(c.message, "");
    EXPECT_FALSE(c.cancelled);
    EXPECT_EQ(c.soundsAdded, 4u);
    EXPECT_EQ(c.soundCount, 4u);
    // 4 sounds times 8 velocities; the second output does not double the count.
    EXPECT_EQ(c.samplesGenerated, 32u);
    EXPECT_EQ(c.removedAsDuplicates, 16u); // velocities 8 and 7, 6 and 5, ... sound the same
    // The 32 - 16 = 16 captures that are not duplicates are either kept or over the round robin
    // limit. How they split is left open here.
    EXPECT_EQ(c.samplesKept + c.aboveMaxRoundRobins, 16u);
    EXPECT_FALSE(run.runner->isRunning());
    EXPECT_EQ(run.soundFolders(),
              (std::vector<juce::String>{"Crash", "Kick", "Snare", "Tom-note-38"})); // "Tom" is taken in the kit
    ASSERT_EQ(run.committed.size(), 4u);
    // Commits follow the rows, so index 2 is Tom, although the sorted folder list has it last.
    EXPECT_EQ(run.committed[2].getFileName(), "Tom-note-38.k-studio");
    for (const auto& file : run.committed)
    {
        EXPECT_TRUE(file.existsAsFile()) << file.getFullPathName();
        EXPECT_TRUE(file.getSiblingFile("capture").isDirectory());
        // Taken over by the kit: neither the sound's folder nor its capture is marked unfinished.
        EXPECT_FALSE(file.getSiblingFile(".kovani-unfinished-capture").exists()) << file.getFullPathName();
        EXPECT_FALSE(file.getSiblingFile("capture").getChildFile(".kovani-unfinished-capture").exists())
            << file.getFullPathName();
    }

    // Per sound: the template first, capture counts rising, then analysis, saving, adding.
    std::vector<Phase> firstSound;
    // Collapses a run of equal phases into one entry. A phase that came back later would appear
    // twice and fail the comparison.
    for (const auto& report : run.reports)
        if (report.soundIndex == 0 && (firstSound.empty() || firstSound.back() != report.phase))
            firstSound.push_back(report.phase);
    EXPECT_EQ(firstSound, (std::vector<Phase>{Phase::capturing, Phase::analysingSimilarity, Phase::savingSound,
                                              Phase::addingToKit}));
    EXPECT_EQ(run.reports.front().velocity, 8);
    EXPECT_EQ(run.reports.front().totalCaptures, 8u);
    EXPECT_EQ(run.reports.front().soundName, "Kick");
    for (const auto& report : run.reports)
    {
        // Velocities fall by one per capture and the report shows the next one: with 3 completed
        // it must say 5.
        if (report.phase == Phase::capturing && report.completedCaptures > 0)
        {
            EXPECT_EQ(report.velocity, 8 - static_cast<int>(report.completedCaptures));
        }
    }
}

TEST(BulkPluginCaptureRunner, StartRefusals)
{
    {
        KitRun run;
        ASSERT_TRUE(run.start().wasOk());
        // Asked again before the message loop has been pumped, so the first run is still under
        // way.
        EXPECT_EQ(run.start().getErrorMessage(), "A bulk capture is already running");
        // Lets the accepted run finish before the KitRun is destroyed.
        run.waitForEnd();
    }
    {
        // One runner takes all these refusals in turn. Each start must fail with its own text,
        // which also shows that an earlier refusal does not leave the runner marked as running.
        KitRun run;
        auto callbacks = run.callbacks();
        callbacks.commitSound = nullptr;
        EXPECT_EQ(run.runner->start(fourSounds(), run.kit, callbacks, {}).getErrorMessage(),
                  "Bulk capture requires a host driver and sound commit callback");
        EXPECT_EQ(
            run.runner->start(fourSounds(), run.kit.getChildFile("missing"), run.callbacks(), {}).getErrorMessage(),
            "The destination kit folder does not exist");
        auto none = fourSounds();
        for (auto& row : none.instruments)
            row.enabled = false;
        EXPECT_EQ(run.start(none).getErrorMessage(), "Select at least one instrument to capture.");
        // This refusal comes from the host, after a folder was reserved for the first sound, so
        // start() has to undo that step as well as return the error.
        run.host.refuse = true;
        EXPECT_EQ(run.start().getErrorMessage(), "The plug-in is unavailable or another capture is running");
        EXPECT_FALSE(run.runner->isRunning());
        EXPECT_TRUE(run.soundFolders().empty()); // the reserved folder went with the sound
        // A refused start is told through its result alone, without a completion callback.
        EXPECT_EQ(run.completions, 0);
    }
}

TEST(BulkPluginCaptureRunner, FailedCommitOfTheThirdSoundKeepsItsFolder)
{
    KitRun run;
    // Number 3 is Tom. Kick and Snare are in the kit by then, and the run ends here, so Crash gets
    // no folder.
    run.onCommit = [](int number)
    { return number == 3 ? juce::Result::fail("The kit is read-only") : juce::Result::ok(); };
    ASSERT_TRUE(run.start().wasOk());
    ASSERT_TRUE(run.waitForEnd());
    const auto& c = *run.completion;
    // The path is part of the message because the finished sound stays on disk although the commit
    // refused it.
    EXPECT_EQ(c.message,
              "The kit is read-only\nThe completed sound is available at:\n" + run.committed[2].getFullPathName());
    EXPECT_FALSE(c.cancelled);
    EXPECT_EQ(c.soundsAdded, 2u);
    EXPECT_TRUE(run.committed[2].existsAsFile());
    EXPECT_EQ(run.soundFolders(), (std::vector<juce::String>{"Kick", "Snare", "Tom-note-38"}));
}

// What a kill would leave at each step of a run: a sound folder the kit names is never
// still marked as an unfinished capture, which a later clean-up would remove once the
// kit lets go of it. The kit is written in the commit, as the kit capture screen does.
TEST(BulkPluginCaptureRunner, NoStepLeavesASoundTheKitNamesMarkedUnfinished)
{
    KitRun run;
    std::vector<std::filesystem::path> named;
    std::vector<std::string> faults;
    // Looks at the sounds named so far, both the sound's folder and its capture folder. Faults are
    // collected with the step they were seen at and compared once at the end.
    const auto check = [&](const std::string& step)
    {
        for (const auto& sound : named)
            if (isUnfinishedCapture(sound.parent_path()) || isUnfinishedCapture(sound.parent_path() / "capture"))
                faults.push_back(step + ": " + sound.filename().string());
    };
    run.onProgress = [&](const BulkCaptureProgress& progress)
    { check("sound " + std::to_string(progress.soundIndex) + " phase " + std::to_string(int(progress.phase))); };
    run.onCommit = [&](int)
    {
        // Covers the earlier sounds; the new one joins the list just before the kit is written
        // with it.
        check("commit");
        named.push_back(run.committed.back().getFullPathName().toStdString());
        std::string articulations;
        for (const auto& sound : named)
            articulations += std::string(articulations.empty() ? "" : ", ") + R"({"soundPath": ")" +
                             sound.lexically_relative(run.folder.path()).string() + R"("})";
        // The kit is written whole at each commit, naming the sounds so far by paths relative to
        // its own folder.
        kovani::test::writeFile(run.folder / "Rock.k-studio-kit",
                                R"({"name": "Rock", "instruments": [{"articulations": [)" + articulations + "]}]}");
        // This check runs inside the commit callback, so the new sound's markers have to be gone
        // before the runner makes the call. Removing them after it returns would be caught here.
        check("commit, the kit written");
        return juce::Result::ok();
    };
    run.onCompletion = [&] { check("completion"); };
    ASSERT_TRUE(run.start().wasOk());
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.completion->soundsAdded, 4u);
    EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST(BulkPluginCaptureRunner, CancelDuringTheAnalysisKeepsCommittedSoundsOnly)
{
    KitRun run;
    run.onProgress = [&run](const BulkCaptureProgress& progress)
    {
        // Index 1 is Snare, which is captured but not yet saved when its analysis is reported.
        // Kick is already committed.
        if (progress.soundIndex == 1 && progress.phase == Phase::analysingSimilarity)
            run.runner->cancel();
    };
    ASSERT_TRUE(run.start().wasOk());
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_TRUE(run.completion->cancelled);
    // The sweep stops with its cancellation text; the run reports a cancel, not a failure.
    EXPECT_EQ(run.completion->message, "");
    EXPECT_EQ(run.completion->soundsAdded, 1u);
    EXPECT_EQ(run.soundFolders(), (std::vector<juce::String>{"Kick"}));
    // One batch each for Kick and Snare; none was asked for Tom or Crash.
    EXPECT_EQ(run.host.batches, 2);
}

TEST(BulkPluginCaptureRunner, ProgressCallbackThatFailsEndsTheRunAsAFailure)
{
    for (const auto phase : {Phase::capturing, Phase::analysingSimilarity})
    {
        KitRun run;
        run.onProgress = [phase](const BulkCaptureProgress& progress)
        {
            // Asks for a completed capture, so the throw comes during Snare's work rather than at
            // its first report.
            if (progress.soundIndex == 1 && progress.phase == phase && progress.completedCaptures > 0)
                throw std::runtime_error("screen gone");
        };
        ASSERT_TRUE(run.start().wasOk());
        ASSERT_TRUE(run.waitForEnd());
        // A direct report fails inside the session's batch progress, which ends the batch with its own text.
        EXPECT_EQ(run.completion->message, phase == Phase::capturing
                                               ? "The capture progress callback failed: screen gone"
                                               : "The bulk capture progress callback failed");
        // Unlike a cancel, a throwing callback is a failure with a message. The folders left are
        // the same: the committed Kick stays and Snare goes.
        EXPECT_FALSE(run.completion->cancelled);
        EXPECT_EQ(run.completion->soundsAdded, 1u);
        EXPECT_EQ(run.soundFolders(), (std::vector<juce::String>{"Kick"}));
    }
}

TEST(BulkPluginCaptureRunner, DestroyedMidCaptureLeavesNoSoundBehind)
{
    KitRun run;
    run.onProgress = [&run](const BulkCaptureProgress& progress)
    {
        // Three of Snare's eight captures are done, so the runner goes while its batch is
        // unfinished.
        if (progress.soundIndex == 1 && progress.completedCaptures == 3)
            run.runner.reset();
    };
    ASSERT_TRUE(run.start().wasOk());
    // waitForEnd() cannot be used, as it needs a completion and a destroyed runner sends none. The
    // host is waited for separately because it may still be stopping.
    ASSERT_TRUE(pumpMessagesUntil([&run] { return run.runner == nullptr; }));
    ASSERT_TRUE(pumpMessagesUntil([&run] { return run.host.idle(); }));
    EXPECT_TRUE(run.host.cancelRequested);
    EXPECT_EQ(run.completions, 0);
    EXPECT_EQ(run.soundFolders(), (std::vector<juce::String>{"Kick"}));
}

// Each callback may destroy the runner; nothing is called afterwards and nothing is
// touched after it is gone (the address sanitizer build checks the latter).
TEST(BulkPluginCaptureRunner, AnyCallbackMayDestroyTheRunner)
{
    struct Case
    {
        const char* what;
        // Picks the report at which the runner is destroyed; null in the commit and completion
        // cases.
        std::function<bool(const BulkCaptureProgress&)> inProgress;
        // Commit numbers start at 1, so 0 matches no commit.
        int inCommit;
        bool inCompletion;
        std::vector<juce::String> folders;
    };
    // The commit is the dividing line. Destroying the runner in Snare's adding report still
    // discards Snare, while doing so inside commit 2 keeps it, since the sound is then the kit's.
    const std::vector<Case> cases{
        {"first report", [](const auto& p) { return p.soundIndex == 0; }, 0, false, {}},
        {"capture report",
         [](const auto& p) { return p.soundIndex == 1 && p.completedCaptures == 2; },
         0,
         false,
         {"Kick"}},
        {"posted analysis report",
         [](const auto& p) { return p.soundIndex == 1 && p.phase == Phase::analysingSimilarity; },
         0,
         false,
         {"Kick"}},
        {"posted saving report",
         [](const auto& p) { return p.soundIndex == 1 && p.phase == Phase::savingSound; },
         0,
         false,
         {"Kick"}},
        {"adding report",
         [](const auto& p) { return p.soundIndex == 1 && p.phase == Phase::addingToKit; },
         0,
         false,
         {"Kick"}},
        {"commit", nullptr, 2, false, {"Kick", "Snare"}},
        {"completion", nullptr, 0, true, {"Crash", "Kick", "Snare", "Tom-note-38"}},
    };
    for (const auto& c : cases)
    {
        KitRun run;
        int completionsAfterDestruction = 0;
        bool destroyed = false;
        if (c.inProgress)
            run.onProgress = [&](const BulkCaptureProgress& progress)
            {
                if (!destroyed && c.inProgress(progress))
                {
                    destroyed = true;
                    run.runner.reset();
                }
            };
        run.onCommit = [&](int number)
        {
            if (number == c.inCommit)
            {
                destroyed = true;
                run.runner.reset();
            }
            return juce::Result::ok();
        };
        run.onCompletion = [&]
        {
            // Tested before this hook destroys the runner itself, so the expected call in the
            // completion case is not counted.
            if (destroyed)
                ++completionsAfterDestruction;
            if (c.inCompletion)
            {
                destroyed = true;
                run.runner.reset();
            }
        };
        const auto started = run.start();
        // A report made within start() can destroy the runner before start() returns, so the
        // result is checked just where the runner is still there.
        if (!destroyed)
        {
            ASSERT_TRUE(started.wasOk()) << c.what;
        }
        ASSERT_TRUE(pumpMessagesUntil([&] { return destroyed && run.host.idle(); })) << c.what;
        // Gives messages already posted time to arrive after the destruction; a late completion
        // would be counted.
        kovani::test::pumpMessagesFor(std::chrono::milliseconds(50));
        EXPECT_EQ(completionsAfterDestruction, 0) << c.what;
        EXPECT_EQ(run.soundFolders(), c.folders) << c.what;
    }
}
