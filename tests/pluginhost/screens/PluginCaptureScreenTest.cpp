// The single-sound capture screen on its own, with the test instrument on the
// virtual output device: its rules, layout, states, live playing and what a
// sweep leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "OutputMappingFixture.h"
#include "ScreenFixture.h"
#include "fixtures/instrument/TestInstrumentLoader.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "sound/DrumImporter.h"
#include "pluginhost/screens/CaptureImportSummary.h"
#include "pluginhost/screens/CaptureScreenRules.h"
#include "pluginhost/screens/PluginCaptureComponent.h"
#include "support/InstrumentGate.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/LockHolder.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
// One row of the status table. done counts the takes already finished, so the text names the one
// after it: with done 4 and 3 passes, 4 / 3 = 1 whole velocity lies behind, giving 127 - 1 = 126,
// the remainder 1 makes it pass 2, and the take is number 5.
struct RenderingCase
{
    unsigned long done, total;
    int passes;
    const char* expected;
};

TEST(CaptureScreenRules, StatusTextsOfASweep)
{
    // The totals are 127 velocities times the passes, 381 for three passes. The sweep runs
    // downwards from 127, with all passes of a velocity before the next one, so the last take of a
    // single pass is velocity 1.
    const RenderingCase cases[] = {
        {0, 381, 3, "Rendering MIDI velocity 127, pass 1/3 (1/381)"},
        {4, 381, 3, "Rendering MIDI velocity 126, pass 2/3 (5/381)"},
        {126, 127, 1, "Rendering MIDI velocity 1, pass 1/1 (127/127)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capturescreen::renderingStatus(c.done, c.total, c.passes), c.expected);
    // The argument order differs from renderingStatus: here the passes come first and the total
    // second. The text is that of a sweep with nothing done yet, followed by an ending for the
    // processing mode.
    EXPECT_EQ(capturescreen::sweepStartStatus(3, 381, CaptureProcessingMode::offline),
              "Rendering MIDI velocity 127, pass 1/3 (1/381) offline...");
    EXPECT_EQ(capturescreen::sweepStartStatus(1, 127, CaptureProcessingMode::pacedRealtime),
              "Rendering MIDI velocity 127, pass 1/1 (1/127) in real-time compatibility mode...");
    // The three numbers are the active buses, then the mono and the stereo ones among them, so the
    // first is the sum of the other two.
    EXPECT_EQ(capturescreen::detectionSummary({3, 2, 1}),
              "Detection complete: 3 active buses, 2 mono and 1 stereo. Only assigned buses producing audio will "
              "create tracks.");
}

TEST(CaptureScreenRules, TheRealTimeModeIsAdvisedOnlyWhereItCanHelp)
{
    // Invalid audio is the plug-in's own output, so switching the render mode is not offered as a
    // remedy for it.
    const juce::String garbage =
        "The plug-in produced invalid audio at velocity 127, pass 1: output \"Main\" contains non-finite values (NaN "
        "or infinity).";
    // Render mode id 1 is offline and 2 is real-time compatibility. The advice needs both an
    // unknown processing error and mode 1; errors about invalid audio or about writing to disk go
    // without it in either mode.
    const struct
    {
        juce::String error;
        int renderModeId;
        bool advised;
    } cases[] = {
        {"The plug-in failed with an unknown processing error", 1, true},
        {"The plug-in failed with an unknown processing error", 2, false}, // already real time
        {garbage, 1, false},
        {garbage, 2, false},
        {"Could not write captured WAV: /full/disk/001-v127.wav", 1, false},
        {"Could not create output-bus capture directory: /read-only/01-Main", 1, false},
    };
    for (const auto& c : cases)
    {
        // The error text is kept word for word between the fixed prefix and the optional advice,
        // so whatever the sweep reports reaches the user unshortened.
        const auto status = capturescreen::sweepFailureStatus(c.error, c.renderModeId);
        EXPECT_EQ(status, "Plug-in capture failed: " + c.error +
                              (c.advised ? " Select Real-time compatibility and retry." : ""));
    }
}

TEST(CaptureScreenRules, TheImportSummaryCountsClippedTakesOnlyWhenThereAreSome)
{
    AutomaticSamplingResult result;
    result.passes = 1;
    // One entry for each take of a single pass. The summary speaks of 127 takes, which is the
    // number of entries; the velocity value 100 plays no part in the text.
    result.captureVelocities.assign(127, 100);
    EXPECT_EQ(describeImportedCapture(result), "0 duplicates found.");
    result.clippedCaptureCount = 90;
    EXPECT_EQ(describeImportedCapture(result), "0 duplicates found.\n\n90 of 127 takes reached full scale and were "
                                               "clipped. Lower the plug-in's output level and capture again to keep "
                                               "the peaks.");
}

TEST(CaptureScreenRules, SettingsFromTheControls)
{
    // The arguments are raw control values: chooser id, passes, round robins, render mode id and
    // the duplicates toggle. Sliders deliver doubles, which are rounded to the nearest whole
    // number: 2.6 becomes 3 and 7.4 becomes 7.
    const auto sweep = capturescreen::sweepSettings(0, 2.6, 7.4, 2, false);
    EXPECT_EQ(sweep.noteNumber, 60); // nothing chosen
    EXPECT_EQ(sweep.passes, 3);
    EXPECT_EQ(sweep.maxRoundRobins, 7);
    EXPECT_EQ(sweep.processingMode, CaptureProcessingMode::pacedRealtime);
    EXPECT_FALSE(sweep.removeDuplicates);
    EXPECT_FALSE(sweep.controllerValue.has_value());
    // Three passes over 127 velocities give 3 * 127 = 381 requests. Velocity 0 is left out, since
    // a MIDI note-on with velocity 0 means note-off.
    EXPECT_EQ(createVelocitySweepRequests(sweep, {}).size(), 381u);

    // Chooser ids are the note number plus one, because a JUCE combo box reserves id 0 for no
    // selection. Id 37 is therefore note 36.
    const auto probe = capturescreen::probeSettings(37, 1);
    EXPECT_EQ(probe.noteNumber, 36);
    EXPECT_EQ(probe.processingMode, CaptureProcessingMode::offline);
    // Detecting the output modes takes a single rendered note, not a sweep over the velocities.
    EXPECT_EQ(createVelocitySweepRequests(probe, {}).size(), 1u);
    // Id 129 would be note 128, one beyond the MIDI range, so the default note 60 is used as it is
    // for no selection.
    EXPECT_EQ(capturescreen::noteForChooserId(129), 60);
}

TEST(CaptureScreenRules, EveryProblemIsStatedOnceUnderTheTable)
{
    using Field = OutputMappingField;
    // The last member is the zero-based bus index, while the texts count buses from one. The
    // round-robin problem below has index -1 because it concerns the mapping as a whole.
    const OutputMappingProblem mixer{"Bus 1 needs a Kovani mixer input.", Field::mixerInput, 0};
    const OutputMappingProblem track{"Bus 1 needs a Kovani track name.", Field::trackName, 0};
    const OutputMappingProblem channels{"Bus 2 has no available audio channels.", Field::bus, 1};
    const OutputMappingProblem reference{"Mark at least one assigned output as an RR reference for round robin "
                                         "grouping.",
                                         Field::roundRobinReference, -1};
    // The lines keep the order in which the problems come in, whatever their field. In the last
    // case the second copy of the track problem is dropped and the first one keeps its place.
    const std::pair<std::vector<OutputMappingProblem>, juce::String> cases[] = {
        {{}, ""},
        {{mixer, reference}, mixer.message + "\n" + reference.message},
        {{track}, track.message},
        {{channels, mixer}, channels.message + "\n" + mixer.message},
        {{reference}, reference.message},
        {{track, mixer, track}, track.message + "\n" + mixer.message},
    };
    for (const auto& [problems, stated] : cases)
        EXPECT_EQ(capturescreen::mappingProblemToState(problems), stated) << stated;
}

// A plug-in with many buses has the same problem at many of them: one line names them all.
TEST(CaptureScreenRules, AProblemSeveralBusesShareIsOneLine)
{
    using Field = OutputMappingField;
    // These helpers build the texts that the merging has to recognise, with the bus number written
    // as index + 1. This one and noInput share the field mixerInput but differ in wording, so they
    // must end up on separate lines.
    const auto unassigned = [](int bus) -> OutputMappingProblem
    {
        return {"Assign a Kovani mixer input to bus " + juce::String(bus + 1) + " or set it to Unused.",
                Field::mixerInput, bus};
    };
    const auto noInput = [](int bus) -> OutputMappingProblem {
        return {"Bus " + juce::String(bus + 1) + " needs a Kovani mixer input.", Field::mixerInput, bus};
    };
    const auto noName = [](int bus) -> OutputMappingProblem {
        return {"Bus " + juce::String(bus + 1) + " needs a Kovani track name.", Field::trackName, bus};
    };
    const OutputMappingProblem reference{"Mark at least one assigned output as an RR reference for round robin "
                                         "grouping.",
                                         Field::roundRobinReference, -1};
    const auto dash = juce::String::fromUTF8("\u2013");

    // The same problem at indices 0 to 15 has to become one range, 1 to 16. The reference problem
    // added after them belongs to no bus and stays a line of its own.
    std::vector<OutputMappingProblem> sixteen;
    for (int bus = 0; bus < 16; ++bus)
        sixteen.push_back(unassigned(bus));
    sixteen.push_back(reference);
    // Without the first bus the range must start at 2, which shows that it is built from the buses
    // in the list and not from their count.
    std::vector<OutputMappingProblem> fromTheSecond(sixteen.begin() + 1, sixteen.end());
    // Rows dragged out of order, with a gap and problems of two kinds in between.
    const std::vector<OutputMappingProblem> mixed{noInput(6), noName(2), noInput(0), noInput(2),
                                                  noInput(5), noName(3), noInput(9), unassigned(4)};

    // In mixed, the indices 6, 0, 2, 5 and 9 are sorted into buses 1, 3, 6, 7 and 10. Two
    // neighbours such as 6 and 7 are still listed singly; a dash needs a run of three or more, as
    // in 3 to 5. The lines follow the first appearance of each kind of problem, and a bus named
    // twice counts once, so its sentence stays singular.
    const std::pair<std::vector<OutputMappingProblem>, juce::String> cases[] = {
        {sixteen, "Assign a Kovani mixer input to buses 1" + dash + "16 or set them to Unused.\n" + reference.message},
        {fromTheSecond,
         "Assign a Kovani mixer input to buses 2" + dash + "16 or set them to Unused.\n" + reference.message},
        {mixed, "Buses 1, 3, 6, 7 and 10 need a Kovani mixer input.\nBuses 3 and 4 need a Kovani track "
                "name.\nAssign a Kovani mixer input to bus 5 or set it to Unused."},
        {{noInput(4), noInput(2), noInput(3), noInput(7), noInput(8), noInput(9), noInput(10)},
         "Buses 3" + dash + "5 and 8" + dash + "11 need a Kovani mixer input."},
        {{noInput(3), noInput(3)}, "Bus 4 needs a Kovani mixer input."},
        {{noInput(0), noInput(1)}, "Buses 1 and 2 need a Kovani mixer input."},
        // A message that only looks like a bus's is kept as it is.
        {{{"Bus 9 needs a Kovani mixer input.", Field::mixerInput, 1}, noInput(2)},
         "Bus 9 needs a Kovani mixer input.\nBus 3 needs a Kovani mixer input."},
    };
    for (const auto& [problems, stated] : cases)
        EXPECT_EQ(capturescreen::mappingProblemToState(problems), stated) << stated;
}

TEST(CaptureScreenRules, TheCaptureFolderIsNumberedWhenTaken)
{
    test::TempFolder folder;
    // Only the path matters here: the folder name is the file name without its extension plus a
    // fixed ending, and the sound itself is not created in this test.
    const auto sound = juce::File(folder.path().string()).getChildFile("Snare.k-studio");
    EXPECT_EQ(capturescreen::captureFolderFor(sound).getFileName(), "Snare-plugin-capture");
    // With the plain name taken, the number 2 is appended. The first folder carries no number, so
    // there is no folder ending in 1.
    sound.getSiblingFile("Snare-plugin-capture").createDirectory();
    EXPECT_EQ(capturescreen::captureFolderFor(sound).getFileName(), "Snare-plugin-capture2");
}

TEST(CaptureScreenRules, LiveEvidenceKeepsTheLargestDifferenceAndNeverTurnsStereoBack)
{
    // One row goes through all the steps below, so each step starts from what the previous ones
    // left and their order matters.
    OutputBusMapping row;
    row.sourceChannelCount = 2;
    // What one measurement does: the difference between the channels that goes in, the returned
    // flag telling whether the row changed, and the row's mode and stored difference afterwards.
    // Mode 0 is undecided, 1 is mono and 2 is stereo.
    struct Step
    {
        std::optional<double> difference;
        bool changed;
        int mode;
        std::optional<double> kept;
    };
    // A missing or negative difference is no evidence and leaves the row undecided. 0.0002 is
    // small enough for mono, 0.02 makes it stereo. The smaller 0.0001 does not replace 0.0002, and
    // the final 0.0, which would mean equal channels, changes neither the mode nor the stored
    // 0.02.
    const Step steps[] = {
        {std::nullopt, false, 0, std::nullopt},
        {-1.0, false, 0, std::nullopt},
        {0.0002, true, 1, 0.0002},
        {0.0001, false, 1, 0.0002},
        {0.02, true, 2, 0.02},
        {0.0, false, 2, 0.02},
    };
    for (const auto& step : steps)
    {
        EXPECT_EQ(capturescreen::takeLiveEvidence(row, step.difference), step.changed);
        EXPECT_EQ(row.detectedMode, step.mode);
        EXPECT_EQ(row.normalisedDifference, step.kept);
    }
    // A bus with one channel has nothing to compare, so even a large difference such as 0.5 is
    // refused.
    OutputBusMapping mono;
    mono.sourceChannelCount = 1;
    EXPECT_FALSE(capturescreen::takeLiveEvidence(mono, 0.5));
    capturescreen::resetDetection(mono);
    capturescreen::resetDetection(row);
    // Resetting goes by the channel count: one channel is known to be mono without listening,
    // while two channels return to undecided and lose their stored difference.
    EXPECT_EQ(mono.detectedMode, 1);
    EXPECT_EQ(row.detectedMode, 0);
    EXPECT_FALSE(row.normalisedDifference.has_value());
}

// A screen for the test instrument on a virtual device that plays in real time.
class CaptureScreen : public testing::Test
{
protected:
    // The device must be open before a screen is created, because the screen is handed the device
    // manager. The pacing on a thread of its own lets live audio run while the test pumps
    // messages.
    void SetUp() override
    {
        gate.open();
        ASSERT_EQ(platform::openVirtualAudioDevice(devices, platform::VirtualAudioPacing::ownThread, 48000.0, 256), "");
        // The sound exists on disk from the start. It is the one visible entry that the folder
        // count in DestroyedMidSweepLeavesNothingOnDisk expects.
        sound.replaceWithText("{}");
    }

    // The order matters. The gate opens first so that a sweep still held at a note can run on
    // while the screen goes away. The shown window refers to the screen and goes before it, and
    // the screen refers to the device manager, so the device closes last. The variable is cleared
    // so that the switches do not reach a later test.
    void TearDown() override
    {
        gate.open();
        shown.reset();
        screen.reset();
        devices.closeAudioDevice();
        ::unsetenv("KOVANI_TEST_INSTRUMENT");
    }

    // Creates the screen and puts it in a window of 1320 by 760, the size on which the pixel
    // positions in the layout tests are based. It returns without waiting for the plug-in;
    // loaded() does that.
    void open(juce::PluginDescription description = test::findTestInstrument(), const juce::String& switches = {})
    {
        create(std::move(description), switches);
        shown = std::make_unique<test::ShownComponent>(*screen, 1320, 760);
    }

    // Builds the screen without showing it or running any messages, so a test can look at the
    // state before the posted load. The switches for the instrument go through the environment and
    // must be set before the plug-in is created.
    void create(juce::PluginDescription description = test::findTestInstrument(), const juce::String& switches = {})
    {
        // The gate's switch is always passed along, after a comma if there are others, so that any
        // test can hold a sweep without asking for it in open().
        const auto withGate =
            switches.isEmpty() ? juce::String(gate.switchText()) : switches + "," + juce::String(gate.switchText());
        ::setenv("KOVANI_TEST_INSTRUMENT", withGate.toRawUTF8(), 1);
        screen = std::make_unique<PluginCaptureComponent>(
            devices, sound, std::make_shared<PluginCatalog>(), description,
            [this](const juce::File&, AutomaticSamplingResult result)
            {
                // Counted before the possible throw, so a failing import still shows up as one
                // call. The thrown int is no std::exception and carries no message, which forces
                // the screen to fall back on a general text.
                ++captured;
                if (throwFromImport)
                    throw 42;
                lastResult = std::move(result);
            },
            [this] { ++closed; });
    }

    // Loaded, with the instrument's editor window moved off the screen's buttons.
    static bool nothingCovers(juce::Component& window)
    {
        // Goes through the top-level windows on the JUCE desktop. Their stacking order is not
        // looked at: a visible window that overlaps counts as covering even if it lies behind.
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* other = desktop.getComponent(i);
                other != &window && other->isVisible() && other->getScreenBounds().intersects(window.getScreenBounds()))
                return false;
        return true;
    }

    // Waits for the load to end and returns false if that takes too long or the plug-in is not
    // hosted. On true the screen can be clicked, which is why tests assert this before using the
    // mouse.
    bool loaded()
    {
        if (!test::pumpMessagesUntil([&] { return !screen->loadingPlugin; }, 10s) || !screen->isHosted())
            return false;
        // The screen is 1320 wide, so an editor at x 1450 lies to the right of it as long as the
        // screen's window starts near the left edge.
        if (auto* window = screen->getEditorWindow().getWindow())
            window->setTopLeftPosition(1450, 40);
        // The editor's native container follows its window a little later; a desktop
        // window still over the screen takes the clicks meant for it.
        return test::pumpMessagesUntil([&] { return nothingCovers(*screen->getTopLevelComponent()); }, 20s);
    }

    // Every bus to an input, the first as the round-robin reference.
    void mapEveryBus()
    {
        // This is a copy. The changes take effect only when setMapping hands it back, and
        // updateControls must follow so that Start and the problem line are judged by the new
        // mapping. It needs a loaded plug-in, since the first output is accessed without a check.
        auto mapping = screen->mappingTable.mapping;
        const char* inputs[] = {"kick-in", "snare-top-dyn", "toms-racktom-1", "room-cymbals"};
        // The index wraps around, so more than four buses would share inputs. The test instrument
        // has four, and each gets its own.
        for (std::size_t i = 0; i < mapping.outputs.size(); ++i)
            mapping.outputs[i].assignMixerInput(inputs[i % 4]);
        // One reference is enough, but without it Start stays disabled even with every bus
        // assigned.
        mapping.outputs[0].roundRobinReference = true;
        screen->mappingTable.setMapping(mapping);
        screen->updateControls();
    }

    // Open unless a test closes it to hold a sweep at a note.
    test::InstrumentGate gate;
    // Declared before sound, whose initializer reads the folder's path; members are initialised in
    // the order of their declaration.
    test::TempFolder folder;
    juce::File sound{juce::File(folder.path().string()).getChildFile("Kick.k-studio")};
    // Declared before the screen that uses it, and the screen before the window that shows it, so
    // that even the implicit destruction in reverse order takes them apart safely from the outside
    // in.
    juce::AudioDeviceManager devices;
    std::unique_ptr<PluginCaptureComponent> screen;
    std::unique_ptr<test::ShownComponent> shown;
    // Filled only when the import callback gets through without throwing. Empty after a sweep
    // means that it failed, was cancelled or was refused by the import.
    std::optional<AutomaticSamplingResult> lastResult;
    int captured = 0;
    int closed = 0;
    bool throwFromImport = false;
};

TEST_F(CaptureScreen, WithoutACatalogueNothingIsLeftBehind)
{
    // The inner handler checks the message and then rethrows, so that EXPECT_THROW outside can
    // check the type. Without the rethrow the outer check would see no exception.
    EXPECT_THROW(
        {
            try
            {
                PluginCaptureComponent screen(devices, sound, nullptr, test::findTestInstrument(), {}, {});
            }
            catch (const std::invalid_argument& error)
            {
                EXPECT_STREQ(error.what(), "Plug-in capture needs a catalogue");
                throw;
            }
        },
        std::invalid_argument);
    test::pumpMessagesFor(50ms); // no posted load runs on a screen that never was
}

// A plug-in slow to create holds the window while it is created: the screen
// has shown what the wait is for before that starts.
TEST_F(CaptureScreen, ASlowPluginsLoadingStateIsOnTheScreenBeforeItIsCreated)
{
    // create() and not open(), because the witness has to be attached before the window appears
    // and the first paint happens.
    create(test::findTestInstrument(), "block-creation=1");
    // The callback is evaluated at the first paint and records the status together with both
    // flags. The text therefore proves what was true at that moment, not what the screen shows by
    // the time the test looks.
    test::FirstPaintWitness witness(*screen,
                                    [this]
                                    {
                                        return screen->getStatusText() + (screen->loadingPlugin ? " (loading)" : "") +
                                               (screen->isHosted() ? " (hosted)" : "");
                                    });
    shown = std::make_unique<test::ShownComponent>(*screen, 1320, 760);
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return witness.hasSeenPaint(); }, 20s));
    // The missing "(hosted)" is the point: the paint came before the plug-in was there.
    EXPECT_EQ(witness.seen, "Loading KovaniTestInstrument... (loading)");
    test::writeSnapshot(witness.picture, "capture-screen-loading-slow-plugin");
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(screen->getStatusText().startsWith("Loaded KovaniTestInstrument.")) << screen->getStatusText();
}

TEST_F(CaptureScreen, WhileLoadingOnlyBackIsOfferedAndTheLayoutIsFixed)
{
    // No messages have run since the constructor, so the load is still only posted and the checks
    // below see the initial state.
    create();
    EXPECT_EQ(screen->getStatusText(), "Loading KovaniTestInstrument...");
    EXPECT_EQ(screen->titleLabel.getText(), "Capture sound from KovaniTestInstrument");
    EXPECT_TRUE(screen->backButton.isEnabled());
    for (auto* control : std::initializer_list<juce::Component*>{
             &screen->detectModesButton, &screen->startSweepButton, &screen->auditionButton, &screen->learnButton,
             &screen->showPluginButton, &screen->noteChooser, &screen->passesSlider})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_FALSE(screen->cancelButton.isVisible());
    EXPECT_FALSE(screen->progressBar.isVisible());
    EXPECT_EQ(screen->mappingProblemLabel.getText(), "");
    // Id 61 is note 60, the default.
    EXPECT_EQ(screen->noteChooser.getSelectedId(), 61);
    screen.reset(); // before the posted load: it finds no screen
    // Gives the posted load its chance to run after the screen is gone.
    test::pumpMessagesFor(100ms);

    open();
    // The margins are 12 on each side: 1320 - 24 = 1296 for full-width rows, and Start ends at
    // 1112 + 196 = 1308. The table runs from 168 to 714, where the problem line starts with height
    // 0 as long as there is nothing to state; it grows upwards at the table's expense.
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        {&screen->statusLabel, {12, 720, 1296, 28}},      {&screen->midiNoteCaption, {12, 44, 72, 28}},
        {&screen->noteChooser, {84, 44, 210, 28}},        {&screen->auditionButton, {300, 44, 90, 28}},
        {&screen->learnButton, {396, 44, 118, 28}},       {&screen->renderModeCaption, {526, 44, 88, 28}},
        {&screen->renderModeChooser, {614, 44, 230, 28}}, {&screen->showPluginButton, {1188, 44, 120, 28}},
        {&screen->detectModesButton, {12, 80, 180, 30}},  {&screen->removeDuplicatesToggle, {200, 80, 220, 30}},
        {&screen->passesCaption, {432, 80, 140, 30}},     {&screen->passesSlider, {572, 80, 84, 30}},
        {&screen->roundRobinCaption, {668, 80, 136, 30}}, {&screen->roundRobinSlider, {804, 80, 84, 30}},
        {&screen->startSweepButton, {1112, 80, 196, 30}}, {&screen->helpLabel, {12, 118, 1296, 44}},
        {&screen->mappingTable, {12, 168, 1296, 546}},    {&screen->mappingProblemLabel, {12, 714, 1296, 0}},
    };
    for (const auto& [component, bounds] : places)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();

    // Narrow: both groups move to rows of their own.
    screen->setSize(700, 760);
    // At 700 the render mode group no longer fits beside the note controls, so it starts again at
    // the left margin one row down, and everything below it shifts too.
    EXPECT_EQ(screen->renderModeCaption.getBounds(), juce::Rectangle<int>(12, 80, 88, 28));
    EXPECT_EQ(screen->passesCaption.getBounds(), juce::Rectangle<int>(12, 154, 140, 30));
    // Narrower than the two margins together: 20 - 24 would be negative, so the width has to stop
    // at 0.
    screen->setSize(20, 760);
    EXPECT_EQ(screen->statusLabel.getWidth(), 0);
    screen->setSize(1320, 760);

    screen->setReturnTarget("");
    EXPECT_EQ(screen->backButton.getButtonText(), juce::String::fromUTF8("\xe2\x86\x90 Sound"));
}

TEST_F(CaptureScreen, NoteChoicesKeepTheUsersNote)
{
    open();
    // Id 37 is note 36, the user's choice that has to survive the new list.
    screen->noteChooser.setSelectedId(37, juce::dontSendNotification);
    // -1 and 128 lie outside the MIDI notes 0 to 127 and are dropped, which leaves 36 and 38.
    screen->populateNoteChoices({{-1, "Low"}, {36, "Kick"}, {38, ""}, {128, "High"}});
    EXPECT_EQ(screen->noteChooser.getNumItems(), 2);
    EXPECT_EQ(screen->noteChooser.getText(), juce::String::fromUTF8("36 \xe2\x80\x94 Kick"));
    EXPECT_EQ(screen->noteChooser.getTooltip(), screen->noteChooser.getText());
    // With no selection there is no note to keep, so the refilled list falls back to id 61, note
    // 60.
    screen->noteChooser.setSelectedId(0, juce::dontSendNotification);
    screen->populateNoteChoices(PluginCaptureComponent::defaultNoteChoices());
    EXPECT_EQ(screen->noteChooser.getSelectedId(), 61);
    EXPECT_EQ(screen->noteChooser.getNumItems(), 128);
}

TEST_F(CaptureScreen, APluginThatCannotBeCreatedSaysSo)
{
    // Starts from the real description and changes only path and name, so that the missing file is
    // the one reason for the failure.
    auto missing = test::findTestInstrument();
    missing.fileOrIdentifier = "/nowhere/Missing.vst3";
    missing.name = "Missing";
    open(missing);
    // loaded() would not do here, since it reports a plug-in that is not hosted as false. The
    // loading flag drops on failure as well as on success.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !screen->loadingPlugin; }, 10s));
    EXPECT_FALSE(screen->isHosted());
    EXPECT_TRUE(screen->getStatusText().startsWith("Could not load Missing: /nowhere/Missing.vst3 is no longer there."))
        << screen->getStatusText();
    EXPECT_EQ(screen->statusLabel.findColour(juce::Label::textColourId),
              juce::Colour(PluginCaptureComponent::errorStatusColour));
    EXPECT_EQ(screen->mappingProblemLabel.getText(), "Load an instrument plug-in first.");
    // Back stays usable after a failed load. The close callback of the fixture only counts, so the
    // screen outlives the click.
    test::clickCentre(screen->backButton);
    EXPECT_EQ(closed, 1);
}

TEST_F(CaptureScreen, TheLoadedInstrumentPlaysLiveAndAuditionsAndLearns)
{
    open();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(screen->getStatusText().startsWith("Loaded KovaniTestInstrument. Assign every bus to a mixer input "
                                                   "or choose Unused before capturing."))
        << screen->getStatusText();
    ASSERT_EQ(screen->mappingTable.mapping.outputs.size(), 4u);
    EXPECT_EQ(screen->noteChooser.getNumItems(), 128); // the instrument names no notes
    EXPECT_FALSE(screen->startSweepButton.isEnabled());
    // The tooltip and the line under the table come from the same mapping by different rules: the
    // tooltip takes the first problem as it is, the line merges those that several buses share.
    EXPECT_EQ(screen->startSweepButton.getTooltip(), firstOutputMappingProblem(screen->mappingTable.mapping.outputs));
    EXPECT_EQ(screen->mappingProblemLabel.getText(),
              capturescreen::mappingProblemToState(validateOutputMapping(screen->mappingTable.mapping.outputs)));
    // Start names the first bus; the list says the same of every bus that shares it, in one line.
    EXPECT_EQ(screen->startSweepButton.getTooltip(), "Assign a Kovani mixer input to bus 1 or set it to Unused.");
    EXPECT_TRUE(screen->mappingProblemLabel.getText().startsWith(
        juce::CharPointer_UTF8("Assign a Kovani mixer input to buses 1\xe2\x80\x93"
                               "4 or set them to Unused.\n")))
        << screen->mappingProblemLabel.getText();
    // Hosted does not yet mean live; audition and level readings need the plug-in to be playing on
    // the device.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen->isLive(); }, 20s));

    // Audition twice: the first note's late note-off is void, the live levels arrive.
    test::clickCentre(screen->auditionButton);
    // The counter goes up with each audition. A delayed note-off belongs to the generation that
    // started it, so the one from the first click cannot silence the second note.
    const auto firstGeneration = screen->auditionGeneration;
    test::clickCentre(screen->auditionButton);
    EXPECT_GT(screen->auditionGeneration, firstGeneration);
    EXPECT_EQ(screen->auditionNote, 60);
    EXPECT_EQ(screen->getStatusText(), "Auditioning MIDI note 60.");
    // -1 means that no audition note is sounding: the second note's own note-off has come.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen->auditionNote == -1; }, 20s));
    // The modes arrive through live evidence from the device, so the test waits for them: the
    // first bus turns out stereo, the third mono.
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&]
        {
            const auto& rows = screen->mappingTable.mapping.outputs;
            return rows[0].detectedMode == 2 && rows[2].detectedMode == 1;
        },
        20s));
    EXPECT_GT(screen->mappingTable.rows[0]->levelPeak, 0.0f);

    // Learning: twice disarms; an external note-on of velocity 0 does not count; the first note wins.
    test::clickCentre(screen->learnButton);
    EXPECT_EQ(screen->learnButton.getButtonText(), "Cancel learn");
    // It was 2 a moment ago. Arming the learning resets the detection, as what was heard belongs
    // to the previous note.
    EXPECT_EQ(screen->mappingTable.mapping.outputs[0].detectedMode, 0);
    test::clickCentre(screen->learnButton);
    EXPECT_EQ(screen->getStatusText(), "MIDI note learn cancelled.");
    EXPECT_EQ(screen->learnButton.getButtonText(), "Learn note");
    test::clickCentre(screen->learnButton);
    // MIDI input callbacks arrive on a thread of their own, not on the message thread, so the test
    // delivers the notes the same way. Joining before pumping ensures that all three are in before
    // the screen reacts.
    std::thread input(
        [&]
        {
            screen->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(2, 40, static_cast<juce::uint8>(0)));
            screen->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(2, 41, static_cast<juce::uint8>(90)));
            screen->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(2, 42, static_cast<juce::uint8>(90)));
        });
    input.join();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !screen->noteLearning; }, 20s));
    // Id 42 stands for note 41, the first real note-on. It is not the third message's note 42,
    // which would give id 43.
    EXPECT_EQ(screen->noteChooser.getSelectedId(), 42);
    EXPECT_EQ(screen->getStatusText(), "Learned MIDI note 41 from an external MIDI input. It will be used for "
                                       "output detection and the velocity sweep.");
    EXPECT_EQ(screen->auditionNote, 41); // auditioned at once

    // The deadline passes without a note.
    test::clickCentre(screen->learnButton);
    // Moves the deadline to the present instead of waiting it out; the screen finds it passed the
    // next time it looks.
    screen->learnDeadline = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !screen->noteLearning; }, 20s));
    EXPECT_TRUE(screen->getStatusText().startsWith("No MIDI note was received."));
}

TEST_F(CaptureScreen, SimilarityProgressFromTheWorkerIsShownOnTheMessageThreadOnly)
{
    open();
    ASSERT_TRUE(loaded());
    // No sweep is really running. The flag and the raised generation put the screen in the state
    // in which progress reports are accepted.
    screen->sweepRunning = true;
    const auto generation = ++screen->sweepGeneration;
    auto progress = screen->makeSimilarityProgress(generation);
    // Carries the generation before the current one, as a late report of an earlier sweep would.
    // If it were accepted, its 1 of 2 would show as 50%.
    auto stale = screen->makeSimilarityProgress(generation - 1);
    const auto before = screen->getStatusText();
    // An exception that leaves a std::thread ends the process, so it is caught inside and checked
    // after the join.
    bool threw = false;
    std::thread worker(
        [&]
        {
            try
            {
                stale(1, 2);
                progress(1, 4);
                progress(1, 4); // the same percentage is posted once
            }
            catch (...)
            {
                threw = true;
            }
        });
    // The test itself is the message thread and pumps nothing until the checks below are through.
    // Any change visible here would have been made directly from the worker.
    worker.join();
    EXPECT_FALSE(threw);
    EXPECT_EQ(screen->getStatusText(), before);
    EXPECT_EQ(screen->progressText, "0 / 127");
    test::pumpMessagesFor(50ms);
    // 1 of 4 is 25%, and the bar gets the same value as a fraction, 0.25.
    EXPECT_EQ(screen->progressText, "Sample similarity: 25%");
    EXPECT_DOUBLE_EQ(screen->progressValue, 0.25);
    EXPECT_EQ(screen->getStatusText(), "Comparing matching-length samples on the reference channel...");
    // Takes back the flag set by hand, so that TearDown does not destroy a screen that believes in
    // a running sweep.
    screen->sweepRunning = false;
}

TEST_F(CaptureScreen, ASweepHandsOverItsResultAndAFailingImportStaysOnTheScreen)
{
    open(test::findTestInstrument(), "velocity-steps=32");
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen->isLive(); }, 20s));
    // The shortest decay keeps the takes short.
    screen->getSession().getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::controllerEvent(1, 4, 127));
    // Gives the live processor time to take the controller message before the sweep starts.
    test::pumpMessagesFor(50ms);
    mapEveryBus();
    ASSERT_TRUE(screen->startSweepButton.isEnabled()) << screen->startSweepButton.getTooltip();

    // What earlier sweeps of this sound left when their Studio was killed with kill -9,
    // and one that another Studio is handing over right now.
    test::CaptureHolderProcess killedSweep, killedHandOver, liveHandOver;
    // The plain name is held by the killed hand-over and number 3 by the live one, so 2 is the
    // only gap below 3 and the name the new capture must get.
    const auto killedCapture = sound.getSiblingFile("Kick-plugin-capture");
    // start() returns a text, and an empty one means that the process did not get as far as
    // holding its folder.
    const auto holds = [](test::CaptureHolderProcess& holder, const juce::StringArray& arguments)
    { return !holder.start(CAPTURE_HOLDER_PATH, arguments).empty(); };
    ASSERT_TRUE(holds(killedSweep, {"sweep", sound.getParentDirectory().getFullPathName()}));
    ASSERT_TRUE(holds(killedHandOver, {"published", killedCapture.getFullPathName()}));
    ASSERT_TRUE(holds(liveHandOver, {"published", sound.getSiblingFile("Kick-plugin-capture3").getFullPathName()}));
    // Only these two are ended. liveHandOver keeps its hold for the rest of the test, which
    // separates a folder in use from an abandoned one.
    killedSweep.kill();
    killedHandOver.kill();

    throwFromImport = true;
    test::clickCentre(screen->startSweepButton);
    // The new sweep works in the name the killed one's folder gave back.
    EXPECT_FALSE(sound.getSiblingFile(".capture-tmp-2").exists()) << "the killed sweep's folder stayed";
    // A published capture is the kit's clean-up's to judge, which reads every sound of the kit:
    // the sweep leaves it, and never takes its name.
    EXPECT_TRUE(killedCapture.getChildFile(".kovani-unfinished-capture").exists());
    EXPECT_TRUE(sound.getSiblingFile("Kick-plugin-capture3").isDirectory()) << "a live hand-over was removed";
    EXPECT_TRUE(screen->sweepRunning);
    EXPECT_TRUE(screen->cancelButton.isVisible());
    EXPECT_FALSE(screen->backButton.isEnabled());
    EXPECT_FALSE(screen->noteChooser.isEnabled());
    // Cancel takes 96 pixels at the right end while a sweep runs, and Start moves left by that
    // much.
    EXPECT_EQ(screen->startSweepButton.getX(), 1112 - 96);
    // The progress row takes 28 pixels from the table; they come back when the sweep ends.
    EXPECT_EQ(screen->mappingTable.getHeight(), 546 - 28);
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !screen->sweepRunning; }, 60s));
    // The import was called once and threw; the screen does not try it again.
    EXPECT_EQ(captured, 1);
    EXPECT_EQ(screen->getStatusText(), "Could not finish the captured samples.");
    // The committed folder stays, under the first name no other capture holds; the screen is
    // ready again.
    EXPECT_TRUE(sound.getSiblingFile("Kick-plugin-capture2").getChildFile("sample-similarity.json").existsAsFile());
    // The killed hand-over's folder was neither filled nor reused by this sweep.
    EXPECT_FALSE(killedCapture.getChildFile("sample-similarity.json").existsAsFile());
    EXPECT_TRUE(screen->startSweepButton.isEnabled());
    EXPECT_EQ(screen->mappingTable.getHeight(), 546);
}

// Every bus mapped but none a round-robin reference: Start stays off and the line
// under the table says what is missing, which only the table's header marks.
TEST_F(CaptureScreen, StartWaitingForARoundRobinReferenceSaysWhatIsMissing)
{
    open();
    ASSERT_TRUE(loaded());
    mapEveryBus();
    ASSERT_TRUE(screen->startSweepButton.isEnabled()) << screen->startSweepButton.getTooltip();
    EXPECT_EQ(screen->mappingProblemLabel.getText(), "");

    // Row 0 holds the only reference that mapEveryBus sets, so switching it off leaves none.
    auto& reference = screen->mappingTable.rows[0]->roundRobinToggle;
    test::clickControl(reference);
    ASSERT_FALSE(screen->mappingTable.mapping.outputs[0].roundRobinReference);
    const juce::String missing = "Mark at least one assigned output as an RR reference for round robin grouping.";
    EXPECT_FALSE(screen->startSweepButton.isEnabled());
    EXPECT_EQ(screen->startSweepButton.getTooltip(), missing);
    EXPECT_EQ(screen->mappingProblemLabel.getText(), missing);
    // The line has height 0 when there is nothing to say, so text alone would not prove that it
    // can be seen.
    EXPECT_GT(screen->mappingProblemLabel.getHeight(), 0);
    test::writeSnapshot(*screen, "plugin-capture-no-round-robin-reference");

    test::clickControl(reference);
    EXPECT_TRUE(screen->startSweepButton.isEnabled());
    EXPECT_EQ(screen->mappingProblemLabel.getText(), "");
}

// A bus without a mixer input or without a track name keeps Start off as the missing
// reference does, and the line under the table says so: every reason, not only the table's marks.
TEST_F(CaptureScreen, StartWaitingForMixerInputsAndTrackNamesSaysEveryReason)
{
    open();
    ASSERT_TRUE(loaded());
    mapEveryBus();
    ASSERT_TRUE(screen->startSweepButton.isEnabled()) << screen->startSweepButton.getTooltip();
    // The table's height with nothing to state, to compare with once the reasons take up room and
    // again after they are gone.
    const int emptyHeight = screen->mappingTable.getHeight();

    auto& name = screen->mappingTable.rows[1]->trackNameEditor;
    test::shortClickAt(name, name.getLocalBounds().getCentre());
    // Keys go to the focused editor, so the test waits for the focus before pressing any.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return name.hasKeyboardFocus(false); }, 2s));
    // Select all, delete, then Return, which commits the edit to the mapping.
    test::pressKey(name, juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    test::pressKey(name, juce::KeyPress(juce::KeyPress::backspaceKey));
    test::pressKey(name, juce::KeyPress(juce::KeyPress::returnKey));
    test::typeMixerInput(*screen->mappingTable.rows[2], "");
    ASSERT_EQ(screen->mappingTable.mapping.outputs[1].trackName, "");
    ASSERT_EQ(screen->mappingTable.mapping.outputs[2].mixerInput, "");

    EXPECT_FALSE(screen->startSweepButton.isEnabled());
    const juce::String stated = screen->mappingProblemLabel.getText();
    // The two reasons are of different kinds and are not merged; they follow the order of the
    // buses. Indices 1 and 2 read as bus 2 and bus 3.
    EXPECT_EQ(stated, "Bus 2 needs a Kovani track name.\nAssign a Kovani mixer input to bus 3 or set it to Unused.");
    EXPECT_EQ(screen->mappingProblemLabel.getTooltip(), stated);
    // Both lines in view, the table shorter by their height.
    const auto font = screen->mappingProblemLabel.getFont();
    EXPECT_GE(screen->mappingProblemLabel.getHeight(), static_cast<int>(2 * font.getHeight()));
    // The problem line starts exactly where the table ends, so the two neither overlap nor leave a
    // gap.
    EXPECT_EQ(screen->mappingTable.getBottom(), screen->mappingProblemLabel.getY());
    EXPECT_LT(screen->mappingTable.getHeight(), emptyHeight);
    test::writeSnapshot(*screen, "plugin-capture-start-reasons");

    test::shortClickAt(name, name.getLocalBounds().getCentre());
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return name.hasKeyboardFocus(false); }, 2s));
    test::typeText(name, "Snare");
    test::pressKey(name, juce::KeyPress(juce::KeyPress::returnKey));
    test::typeMixerInput(*screen->mappingTable.rows[2], "toms-racktom-1");
    EXPECT_TRUE(screen->startSweepButton.isEnabled());
    EXPECT_EQ(screen->mappingProblemLabel.getText(), "");
    EXPECT_EQ(screen->mappingTable.getHeight(), emptyHeight);
}

// Cancel takes the right end of Start's place: the second click of a double click
// on Start lands on it and is no cancel; a click on Cancel later cancels the sweep.
TEST_F(CaptureScreen, ADoubleClickOnStartSweepsWithoutCancelling)
{
    open();
    ASSERT_TRUE(loaded());
    mapEveryBus();
    gate.close(); // the sweep runs until the test lets it go

    // Taken before the click, because Start moves as soon as the sweep begins. The point is 20
    // pixels from the old right edge, well inside the 96 that Cancel then occupies.
    const auto start = screen->startSweepButton.getBounds();
    const juce::Point<int> where(start.getRight() - 20, start.getCentreY());
    test::doubleClickAt(*screen, where);
    ASSERT_TRUE(screen->sweepRunning);
    EXPECT_EQ(screen->getComponentAt(where), &screen->cancelButton) << "the second click landed on Cancel";
    EXPECT_FALSE(screen->sweepCancelRequested);

    // The same point again, now as a separate single click, which does count as a cancel.
    test::clickAt(*screen, where);
    EXPECT_TRUE(screen->sweepCancelRequested);
    // Cancelling only sets a request. The take held at the gate has to get through before the
    // sweep can act on it and end.
    gate.open();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !screen->sweepRunning; }, 30s));
    EXPECT_EQ(screen->getStatusText(), "Velocity sweep cancelled.");
    // A cancelled sweep does not reach the import callback.
    EXPECT_EQ(captured, 0);
}

TEST_F(CaptureScreen, DestroyedMidSweepLeavesNothingOnDisk)
{
    open();
    ASSERT_TRUE(loaded());
    mapEveryBus();
    // The second take waits at the gate: the sweep is surely in its middle.
    gate.closeForVelocity(126);
    test::clickCentre(screen->startSweepButton);
    ASSERT_TRUE(screen->sweepRunning);
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen->progressValue > 0.0; }, 30s));
    ASSERT_TRUE(screen->sweepRunning);
    EXPECT_TRUE(screen->getStatusText().startsWith("Rendering MIDI velocity 126, pass 1/1 (2/127)"))
        << screen->getStatusText();
    // The held take must be released before the screen is destroyed, or the destruction could wait
    // for a render that cannot go on.
    gate.open();
    shown.reset();
    screen.reset();
    test::pumpMessagesFor(100ms);
    // The one visible entry is the sound itself. Hidden entries are left out of this count, so the
    // dotted working folder gets its own check below.
    EXPECT_EQ(juce::File(folder.path().string())
                  .getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
    EXPECT_FALSE(sound.getSiblingFile(".capture-tmp").exists());
    EXPECT_EQ(juce::File(folder.path().string()).findChildFiles(juce::File::findDirectories, false, "*").size(), 0);
}

TEST_F(CaptureScreen, GarbageFromThePluginEndsTheSweepWithoutAdviceOrFiles)
{
    // Each switch makes the instrument emit one kind of invalid audio, paired with the part of the
    // message that differs between them.
    const std::pair<const char*, const char*> modes[] = {
        {"output=nonfinite", "non-finite values (NaN or infinity)"},
        {"output=absurd", "values more than 100 times full scale"},
    };
    for (const auto& [switches, values] : modes)
    {
        SCOPED_TRACE(switches);
        open(test::findTestInstrument(), switches);
        ASSERT_TRUE(loaded());
        mapEveryBus();
        // Offline is the only mode in which a failure can carry the advice, so its absence from
        // the status below means something only here.
        ASSERT_EQ(screen->renderModeChooser.getSelectedId(), 1); // offline, where the advice used to come
        test::clickCentre(screen->startSweepButton);
        ASSERT_TRUE(test::pumpMessagesUntil([&] { return !screen->sweepRunning; }, 30s));
        EXPECT_EQ(screen->getStatusText(), juce::String("Plug-in capture failed: The plug-in produced invalid audio at "
                                                        "velocity 127, pass 1: output \"Main\" contains ") +
                                               values + ".");
        EXPECT_EQ(captured, 0);
        // Hidden folders are included in this search, so it also covers the sweep's working
        // folder.
        EXPECT_EQ(juce::File(folder.path().string()).findChildFiles(juce::File::findDirectories, false, "*").size(), 0);
        if (juce::String(switches) == "output=nonfinite")
            test::writeSnapshot(*screen, "plugin-capture-invalid-audio");
        // The next round creates a new screen in the same member, so the window that refers to the
        // old one has to go first.
        shown.reset();
        screen.reset();
    }
}

TEST_F(CaptureScreen, ALoudInstrumentsSweepCountsItsClippedTakes)
{
    open(test::findTestInstrument(), "gain=4,velocity-steps=32");
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen->isLive(); }, 20s));
    screen->getSession().getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::controllerEvent(1, 4, 127));
    test::pumpMessagesFor(50ms);
    mapEveryBus();
    test::clickCentre(screen->startSweepButton);
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !screen->sweepRunning; }, 60s));
    // Set only if the sweep finished and the import took the result; otherwise the status says why
    // not.
    ASSERT_TRUE(lastResult.has_value()) << screen->getStatusText();
    // Four times the level passes full scale from about velocity 40 up; softer takes stay clean.
    EXPECT_GT(lastResult->clippedCaptureCount, 60u);
    EXPECT_LT(lastResult->clippedCaptureCount, 127u);
    // The summary must carry the count of this very sweep, so the expected text is built from the
    // result and not from a fixed number.
    EXPECT_TRUE(describeImportedCapture(*lastResult)
                    .contains("\n\n" + juce::String(lastResult->clippedCaptureCount) +
                              " of 127 takes reached full scale and were clipped."));
}

// Runs in a child process: the screen's sweep of a saved sound, with an instrument
// that ends the process at its third note.
TEST_F(CaptureScreen, ChildSweepWhosePluginDies)
{
    // The parent test passes the sound's path in this variable. In an ordinary run it is absent,
    // and the test skips itself so that it does not take the whole test program down.
    const char* target = std::getenv("KOVANI_DYING_SWEEP_SOUND");
    if (target == nullptr)
        GTEST_SKIP() << "runs only as the child of the dying sweep test";
    // Replaces the fixture's own sound, so the sweep works beside the file that the parent
    // compares afterwards.
    sound = juce::File(target);
    open(test::findTestInstrument(), "abort-at-note=3");
    ASSERT_TRUE(loaded());
    mapEveryBus();
    test::clickCentre(screen->startSweepButton);
    ASSERT_TRUE(screen->sweepRunning);
    // The result is ignored on purpose: the process is expected to end inside this call. If it
    // does return, the test passes and prints OK, which the parent treats as a failure.
    test::pumpMessagesUntil([&] { return !screen->sweepRunning; }, 30s);
}

TEST_F(CaptureScreen, APluginThatKillsTheAppMidSweepLeavesTheSavedSoundAsItWas)
{
    // An empty sound saved by the sound model, as the capture command wants it.
    const auto target = juce::File(folder.path().string()).getChildFile("Snare").getChildFile("Snare.k-studio");
    ASSERT_TRUE(target.getParentDirectory().createDirectory().wasOk());
    {
        // The importer lives only in this block, so the file is complete and no writer is left
        // when its bytes are read below.
        DrumImporter empty(false);
        empty.projectPath = target.getFullPathName().toStdString();
        empty.name = "Snare";
        empty.projectFolder = target.getParentDirectory().getFullPathName().toStdString();
        empty.exportFolderName = target.getSiblingFile("export").getFullPathName().toStdString();
        ASSERT_EQ(empty.writeProjectFile(), "");
    }
    // The exact bytes before the sweep, for the comparison after the child has died.
    juce::MemoryBlock saved;
    ASSERT_TRUE(target.loadFileAsData(saved));

    juce::ChildProcess child;
    ::setenv("KOVANI_DYING_SWEEP_SOUND", target.getFullPathName().toRawUTF8(), 1);
    // The test program starts itself again, filtered down to the one test that lets its plug-in
    // end the process.
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // The child inherits the environment as it is at the start, so the variable is set just before
    // and removed right after, even when starting fails.
    const bool started = child.start(juce::StringArray{self, "--gtest_filter=CaptureScreen.ChildSweepWhosePluginDies"});
    ::unsetenv("KOVANI_DYING_SWEEP_SOUND");
    ASSERT_TRUE(started);
    // Reads until the child closes its output, so the child has finished sweeping by the time the
    // files are checked.
    const auto output = child.readAllProcessOutput();
    // The three checks belong together: the test began, it did not run to its end, and it did not
    // skip itself. Without them an untouched sound would also result from a child that did
    // nothing.
    EXPECT_TRUE(output.contains("[ RUN      ] CaptureScreen.ChildSweepWhosePluginDies")) << output;
    EXPECT_FALSE(output.contains("[       OK ]")) << output;
    EXPECT_FALSE(output.contains("SKIPPED")) << output;

    juce::MemoryBlock after;
    ASSERT_TRUE(target.loadFileAsData(after));
    // Byte for byte, so even a rewrite with the same content in another form would be noticed.
    EXPECT_TRUE(after == saved);
    DrumImporter reopened(false);
    double progress = 0.0;
    // Equal bytes show that nothing was written; loading shows that the sound can still be opened,
    // with its name and without tracks from the broken sweep.
    EXPECT_NO_THROW(reopened.loadProject(target.getFullPathName().toStdString(), progress, nullptr, nullptr));
    EXPECT_EQ(reopened.name, "Snare");
    EXPECT_TRUE(reopened.tracks->empty());
    // No capture folder was committed beside it.
    EXPECT_FALSE(target.getSiblingFile("Snare-plugin-capture").exists());
}
} // namespace
