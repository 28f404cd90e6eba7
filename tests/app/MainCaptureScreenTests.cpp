// The single-sound capture screen end to end: opened from the main window, the
// test instrument's outputs detected and mapped, notes learned from a MIDI input
// and from the instrument's own editor, sweeps cancelled, finished and imported
// into the sound, and sweeps that end after the sound or the screen went away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "CaptureWindow.h"
#include "TestInstrumentEditor.h"
#include "pluginhost/engine/CaptureLeftovers.h"
#include "pluginhost/screens/CaptureImportSummary.h"
#include "pluginhost/screens/CaptureScreenRules.h"
#include "pluginhost/screens/OutputMappingFixture.h"
#include "pluginhost/screens/PluginCaptureComponent.h"
#include "support/RealInput.h"
#include "support/ScopedEnvironment.h"
#include "support/InstrumentGate.h"
#include "support/Snapshot.h"

namespace capturescreen
{
using namespace capturewindow;

bool hasDirectoryInside(const juce::File& folder)
{
    // Hidden working folders count too.
    return !folder.findChildFiles(juce::File::findDirectories, false, "*").isEmpty();
}

class CaptureScreenInTheWindow : public CaptureWindow
{
protected:
    void SetUp() override
    {
        instrument.gate.open();
        CaptureWindow::SetUp();
    }

    void TearDown() override
    {
        instrument.gate.open();
        CaptureWindow::TearDown();
    }

    // Velocities 32 apart sound alike: the sweep finds near-duplicates. The gate,
    // closed by a test, holds a sweep at its first note while the test looks at it.
    GatedInstrument instrument{"velocity-steps=32"};

    // The screen for the saved sound "drum", loaded and playing live, with the
    // instrument's editor window in the lower right corner, off the controls.
    PluginCaptureComponent* openScreen()
    {
        if (main->pluginCaptureTarget() == 2)
            saveThroughCapture();
        else
            captureCommand();
        auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr)
            return nullptr;
        chooseInstrument(*dialog);
        auto* screen = main->pluginCaptureView.get();
        if (screen == nullptr || !pumpMessagesUntil([&] { return !screen->loadingPlugin && screen->isLive(); }, 10s))
            return nullptr;
        if (auto* window = screen->getEditorWindow().getWindow())
            window->setTopLeftPosition(1400, 760);
        main->toFront(true);
        waitUntilFocused(*main);
        // The shortest decay of the instrument keeps every take short.
        screen->getSession().getRealtimeProcessor()->addMidiMessage(juce::MidiMessage::controllerEvent(1, 4, 127));
        pumpMessagesFor(50ms);
        return screen;
    }

    // Every bus but Silent to a mixer input, Main as the round-robin reference.
    static void mapBuses(PluginCaptureComponent& screen)
    {
        auto& table = screen.mappingTable;
        typeMixerInput(*table.rows[0], "kick-in");
        typeMixerInput(*table.rows[1], "snare-top-dyn");
        typeMixerInput(*table.rows[2], "toms-racktom-1");
        typeMixerInput(*table.rows[3], "Unused");
        clickControl(table.rows[0]->roundRobinToggle);
    }

    juce::File captureFolder() const { return juce::File(folder.path().string()).getChildFile("drum-plugin-capture"); }
};

// Keeps a copy of the result the screen hands over, which still goes where it went.
void recordHandedResult(PluginCaptureComponent& screen, std::optional<AutomaticSamplingResult>& handed)
{
    screen.onCaptured = [original = screen.onCaptured, &handed](const juce::File& sound, AutomaticSamplingResult result)
    {
        handed = result;
        original(sound, std::move(result));
    };
}

std::vector<int> busOrder(const PluginOutputMapping& mapping)
{
    std::vector<int> order;
    for (const auto& output : mapping.outputs)
        order.push_back(output.busIndex);
    return order;
}

TEST_F(CaptureScreenInTheWindow, AUserMapsLearnsCancelsAndCapturesASound)
{
    auto* screen = openScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(main->tracksView.isVisible());
    EXPECT_EQ(&main->menuBar.getLookAndFeel(), &main->kitComponent.getLookAndFeel());
    auto& table = screen->mappingTable;
    ASSERT_EQ(table.rows.size(), 4u);

    // Detection of the outputs: Main stereo, Mono and Twin mono, Silent silent.
    click(screen->detectModesButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->probeRunning; }, 10s));
    EXPECT_EQ(screen->getStatusText(), "Detection complete: 3 active buses, 2 mono and 1 stereo. Only assigned "
                                       "buses producing audio will create tracks.");
    EXPECT_EQ(table.mapping.outputs[0].detectedMode, 2);
    EXPECT_EQ(table.mapping.outputs[2].detectedMode, 1);

    // A mixer input typed in the wrong letter case springs back; the right one is taken.
    typeMixerInput(*table.rows[0], "Kick-In");
    EXPECT_EQ(table.mapping.outputs[0].mixerInput, "");
    EXPECT_EQ(table.rows[0]->mixerInputBox.getText(), "");
    mapBuses(*screen);
    EXPECT_EQ(table.mapping.outputs[0].mixerInput, "kick-in");
    EXPECT_TRUE(table.mapping.outputs[0].roundRobinReference);
    EXPECT_TRUE(table.mapping.outputs[3].explicitlyUnused);
    EXPECT_TRUE(screen->startSweepButton.isEnabled()) << screen->startSweepButton.getTooltip();

    // Twin dragged above Main.
    auto& grip = table.rows[2]->dragGrip;
    const auto from = grip.getLocalBounds().getCentre();
    dragFrom(grip, from, grip.getLocalPoint(&table.getContent(), juce::Point<int>(from.x, 5)), 6);
    pumpMessagesFor(50ms);
    EXPECT_EQ(busOrder(table.mapping), (std::vector<int>{2, 0, 1, 3}));

    // A note from a MIDI input thread, then one from a click on the instrument's own editor.
    click(screen->learnButton);
    std::thread input([&] { screen->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(3, 38, 0.8f)); });
    input.join();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->noteLearning; }, 20s));
    EXPECT_EQ(screen->noteChooser.getSelectedId(), 39);
    EXPECT_EQ(screen->getStatusText(), "Learned MIDI note 38 from an external MIDI input. It will be used for "
                                       "output detection and the velocity sweep.");

    click(screen->learnButton);
    auto* editor = screen->getEditorWindow().getWindow()->editor.getEditor();
    ASSERT_NE(editor, nullptr);
    juce::Point<int> pad;
    while (TestInstrumentEditor::padAt(pad) != 0)
        pad += {4, 4};
    ASSERT_TRUE(sendClick(*editor, pad + juce::Point<int>(6, 6)));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->noteLearning; }, 20s));
    EXPECT_EQ(screen->getStatusText(), "Learned MIDI note 36 from the plug-in editor. It will be used for output "
                                       "detection and the velocity sweep.");
    main->toFront(true);
    waitUntilFocused(*main);

    // A cancelled sweep leaves nothing; opening another document meanwhile is refused.
    // It waits at the gate until the cancel.
    screen->renderModeChooser.setSelectedId(2);
    instrument.gate.close();
    click(screen->startSweepButton);
    ASSERT_TRUE(screen->sweepRunning);
    main->openButtonClicked();
    auto [title, text] = shownMessage();
    EXPECT_EQ(title, "Studio is busy");
    EXPECT_EQ(text, "The velocity sweep of this sound is still running. Cancel it or wait for it to finish before "
                    "leaving this sound.");
    ASSERT_TRUE(pumpMessagesUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    bool closeRefused = false;
    main->confirmClose([] { FAIL() << "closed during the sweep"; }, [&] { closeRefused = true; });
    std::tie(title, text) = shownMessage();
    EXPECT_TRUE(closeRefused);
    EXPECT_EQ(text, "The velocity sweep of this sound is still running. Cancel it or wait for it to finish before "
                    "closing Studio.");
    ASSERT_TRUE(pumpMessagesUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    const auto centre = screen->cancelButton.getLocalBounds().getCentre();
    clickAt(screen->cancelButton, centre);
    clickAt(screen->cancelButton, centre); // disabled by the first: one cancel
    EXPECT_TRUE(screen->sweepCancelRequested);
    EXPECT_FALSE(screen->cancelButton.isEnabled());
    EXPECT_EQ(screen->getStatusText(), "Cancelling capture and analysis...");
    instrument.gate.open();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->sweepRunning; }, 30s));
    EXPECT_EQ(screen->getStatusText(), "Velocity sweep cancelled.");
    EXPECT_FALSE(hasDirectoryInside(juce::File(folder.path().string())));

    // A finished sweep becomes the sound's tracks: the round-robin reference first, then the table's order.
    screen->renderModeChooser.setSelectedId(1);
    std::optional<AutomaticSamplingResult> handed;
    recordHandedResult(*screen, handed);
    // Held half-way, so the snapshot shows a sweep that runs.
    instrument.gate.closeForVelocity(64);
    click(screen->startSweepButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->progressValue > 0.0; }));
    writeSnapshot(*main, "plugin-capture-sweeping");
    instrument.gate.open();
    ASSERT_TRUE(pumpMessagesUntil([&] { return handed.has_value(); }, 180s));
    std::tie(title, text) = shownMessage();
    EXPECT_EQ(title, "Sample similarity");
    EXPECT_EQ(text, describeCaptureDuplicates(*handed));
    ASSERT_FALSE(handed->similarity.groups.empty());
    for (const auto& group : handed->similarity.groups)
    {
        ASSERT_FALSE(group.memberCaptureIndices.empty());
        EXPECT_TRUE(text.contains(
            "velocities " +
            juce::String(handed->captureVelocities[static_cast<std::size_t>(group.memberCaptureIndices.front())])))
            << text;
    }
    EXPECT_TRUE(text.startsWith(juce::String(static_cast<int>(handed->removedDuplicateCaptureIndices.size())) +
                                " duplicates found."))
        << text;

    ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView == nullptr; }));
    EXPECT_TRUE(main->tracksView.isVisible());
    ASSERT_EQ(main->tracksView.getNumRows(), 3u);
    const auto& tracks = *main->importer->tracks;
    const char* names[] = {"Main", "Twin", "Mono"};
    const char* inputs[] = {"kick-in", "toms-racktom-1", "snare-top-dyn"};
    for (std::size_t t = 0; t < 3; ++t)
    {
        EXPECT_EQ(tracks[t]->name, names[t]);
        EXPECT_EQ(tracks[t]->mixerInput, inputs[t]);
    }
    EXPECT_TRUE(captureFolder().isDirectory());
    EXPECT_TRUE(captureFolder().getChildFile("sample-similarity.json").existsAsFile());
    EXPECT_EQ(
        juce::File(folder.path().string()).findChildFiles(juce::File::findDirectories, false, ".capture-tmp*").size(),
        0);
}

// Sixteen buses, none mapped yet, at the window's first size: every reason Start is
// off is written whole under the table, a reason the buses share once for all of them.
TEST_F(CaptureScreenInTheWindow, WithSixteenBusesTheReasonsStartIsOffShowWholeUnderTheTable)
{
    ScopedEnvironment sixteen("KOVANI_TEST_INSTRUMENT", "buses=16");
    main->setSize(1280, 716);
    auto* screen = openScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->mappingTable.rows.size(), 16u);
    auto& reasons = screen->mappingProblemLabel;
    const auto dash = juce::String::fromUTF8("\u2013");
    const juce::String reference = "Mark at least one assigned output as an RR reference for round robin grouping.";

    const auto expectWholeUnderTheTable = [&](const juce::String& text)
    {
        EXPECT_EQ(reasons.getText(), text);
        EXPECT_FALSE(screen->startSweepButton.isEnabled());
        EXPECT_GE(reasons.getHeight(), capturetable::wrappedLabelHeight(reasons, reasons.getWidth(), 28))
            << reasons.getText();
        EXPECT_FALSE(reasons.getBounds().intersects(screen->mappingTable.getBounds()));
        EXPECT_LE(reasons.getBottom(), screen->statusLabel.getY());
    };
    expectWholeUnderTheTable("Assign a Kovani mixer input to buses 1" + dash + "16 or set them to Unused.\n" +
                             reference);
    writeSnapshot(*screen, "plugin-capture-sixteen-buses-reasons");

    typeMixerInput(*screen->mappingTable.rows[0], "kick-in");
    expectWholeUnderTheTable("Assign a Kovani mixer input to buses 2" + dash + "16 or set them to Unused.\n" +
                             reference);
    typeMixerInput(*screen->mappingTable.rows[2], "snare-top-dyn");
    expectWholeUnderTheTable("Assign a Kovani mixer input to buses 2 and 4" + dash + "16 or set them to Unused.\n" +
                             reference);
}

// Before a sweep, what killed sweeps of the sound left beside it is cleared on a job of
// the window: held there, the window paints and opens its menu, and Cancel stops the
// clean-up, so the sweep never starts and what the clean-up had not reached stays.
TEST_F(CaptureScreenInTheWindow, TheCleanUpBeforeASweepLeavesTheWindowWorkingAndCancelStopsIt)
{
    auto* screen = openScreen();
    ASSERT_NE(screen, nullptr);
    mapBuses(*screen);
    const auto killed = folder / ".capture-tmp";
    writeFile(killed / unfinishedCaptureMarkerName, "");
    writeFile(killed / "killed-sweep.txt", "");
    const HeldCleanUp held;
    screen->leftoverJob.beforeStep = held.hook();

    click(screen->startSweepButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return held.reached->load(); }, 30s));
    EXPECT_TRUE(screen->sweepRunning);
    EXPECT_TRUE(screen->cancelButton.isVisible());
    EXPECT_EQ(screen->getStatusText(), "Clearing what earlier sweeps of this sound left...");
    expectTheWindowWorks(*main);
    writeSnapshot(*main, "plugin-capture-clearing-leftovers");
    // Past a double click's time: Cancel's click is no second click on Start.
    pumpMessagesFor(std::chrono::milliseconds(juce::MouseEvent::getDoubleClickTimeout() + 100));
    click(screen->cancelButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->sweepRunning; }, 30s));
    EXPECT_EQ(screen->getStatusText(), "Velocity sweep cancelled.");
    EXPECT_TRUE(fs::exists(killed / "killed-sweep.txt")) << "the clean-up went on after Cancel";
    EXPECT_EQ(screen->sampler, nullptr);
    EXPECT_FALSE(captureFolder().exists()) << "the sweep started after Cancel";

    // A capture folder a killed sweep of this sound published holds takes another sound
    // of the kit uses, which this clean-up does not read: it is the kit's clean-up's to
    // decide on, and keeps its name, so the new sweep never writes under it.
    const auto published = captureFolder().getFullPathName().toStdString();
    writeFile(fs::path(published) / unfinishedCaptureMarkerName, "");
    writeFile(fs::path(published) / "01-Main" / "001-v127.wav", "sound A's take");
    writeFile(folder / "A" / "A.k-studio", R"({"audioFiles": [["../drum-plugin-capture/01-Main/001-v127.wav"]]})");

    // Let go, the clean-up removes what the killed sweep left before the sweep starts.
    screen->leftoverJob.beforeStep = nullptr;
    instrument.gate.close();
    click(screen->startSweepButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->sampler != nullptr; }, 30s)) << screen->getStatusText();
    EXPECT_FALSE(fs::exists(killed / "killed-sweep.txt")) << "the killed sweep's folder stayed";
    EXPECT_EQ(readFile(fs::path(published) / "01-Main" / "001-v127.wav"), "sound A's take");
    EXPECT_NE(kovani::pluginhost::capturescreen::captureFolderFor(juce::File(soundFile().string()))
                  .getFullPathName()
                  .toStdString(),
              published);
    pumpMessagesFor(std::chrono::milliseconds(juce::MouseEvent::getDoubleClickTimeout() + 100));
    click(screen->cancelButton);
    instrument.gate.open();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->sweepRunning; }, 30s));
}

TEST_F(CaptureScreenInTheWindow, ASweepOutlivingItsSoundOrItsScreenLeavesNothingBehind)
{
    auto* screen = openScreen();
    ASSERT_NE(screen, nullptr);
    mapBuses(*screen);

    // The sound moved away on disk while the sweep waits at the gate: not imported, the files stay.
    instrument.gate.close();
    click(screen->startSweepButton);
    ASSERT_TRUE(screen->sweepRunning);
    // Under way once the clean-up before it is done.
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->sampler != nullptr; }, 30s)) << screen->getStatusText();
    const auto sound = juce::File(soundFile().string());
    ASSERT_TRUE(sound.moveFileTo(sound.getSiblingFile("moved.k-studio")));
    instrument.gate.open();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView == nullptr; }, 180s));
    const auto [title, text] = shownMessage();
    EXPECT_EQ(title, "Plugin capture was not imported");
    EXPECT_EQ(text, "The active sound changed while the plug-in was being captured.\n\nThe captured WAV files are "
                    "available at:\n" +
                        captureFolder().getFullPathName());
    EXPECT_EQ(main->tracksView.getNumRows(), 0u);

    // Destroyed mid-sweep by the window: no capture folder and no working folder remain.
    ASSERT_TRUE(sound.getSiblingFile("moved.k-studio").moveFileTo(sound));
    ASSERT_TRUE(captureFolder().deleteRecursively());
    screen = openScreen();
    ASSERT_NE(screen, nullptr);
    mapBuses(*screen);
    instrument.gate.closeForVelocity(64);
    click(screen->startSweepButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->progressValue > 0.0; }));
    ASSERT_TRUE(screen->sweepRunning);
    // Let go just before the close: the teardown waits for the plug-in's block, and the
    // sweep has more than sixty velocities still to render.
    instrument.gate.open();
    main->closeCaptureViews();
    EXPECT_TRUE(pumpMessagesUntil([&] { return !hasDirectoryInside(juce::File(folder.path().string())); }));
}

TEST_F(CaptureScreenInTheWindow, ALoudInstrumentsSweepSaysHowManyTakesWereClipped)
{
    ::setenv("KOVANI_TEST_INSTRUMENT", "gain=4,velocity-steps=32", 1);
    auto* screen = openScreen();
    ASSERT_NE(screen, nullptr);
    mapBuses(*screen);
    std::optional<AutomaticSamplingResult> handed;
    recordHandedResult(*screen, handed);
    click(screen->startSweepButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->messageBox.getWindow() != nullptr; }, 180s));
    writeSnapshot(*main->messageBox.getWindow(), "plugin-capture-clipped-summary");
    const auto [title, text] = shownMessage();
    ASSERT_TRUE(handed.has_value()) << text;
    EXPECT_EQ(title, "Sample similarity");
    EXPECT_GT(handed->clippedCaptureCount, 0u);
    EXPECT_EQ(text, describeCaptureDuplicates(*handed) + "\n\n" + juce::String(handed->clippedCaptureCount) +
                        " of 127 takes reached full scale and were clipped. Lower the plug-in's output level and "
                        "capture again to keep the peaks.");
    EXPECT_EQ(main->tracksView.getNumRows(), 3u);
}

// Output a hundred times past full scale and more is garbage, not a loud instrument:
// the sweep ends at its first take as with non-finite output, and the sound gets nothing.
TEST_F(CaptureScreenInTheWindow, ASweepFarPastFullScaleIsRefusedAndTheSoundGetsNothing)
{
    const ScopedEnvironment garbage("KOVANI_TEST_INSTRUMENT", "gain=300," + instrument.gate.switchText());
    auto* screen = openScreen();
    ASSERT_NE(screen, nullptr);
    mapBuses(*screen);
    click(screen->startSweepButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->sweepRunning; }, 60s)) << screen->getStatusText();
    EXPECT_EQ(screen->getStatusText(), "Plug-in capture failed: The plug-in produced invalid audio at velocity 127, "
                                       "pass 1: output \"Main\" contains values more than 100 times full scale.");
    writeSnapshot(*main, "plugin-capture-garbage-level-refused");
    EXPECT_EQ(main->messageBox.getWindow(), nullptr) << main->messageBox.getMessage();
    EXPECT_EQ(main->tracksView.getNumRows(), 0u);
    EXPECT_FALSE(hasDirectoryInside(juce::File(folder.path().string())));
}
} // namespace capturescreen
