// The capture entry points through the real main window: the capture command
// for each target, the plug-in chooser with the test instrument, the capture
// screen's place in the window, and a finished sweep imported into the sound.
#include <gtest/gtest.h>

#include "CaptureWindow.h"
#include "app/MainComponent.h"
#include "app/Settings.h"
#include "fixtures/instrument/TestInstrumentSweep.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/HostedPluginSession.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/engine/PluginListCache.h"
#include "sound/SoundFixtures.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "support/UserInput.h"

namespace maincapture
{
using namespace kovani::test;
using namespace capturewindow;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class MainCapture : public capturewindow::CaptureWindow
{
};

TEST_F(MainCapture, TheCommandSavesANewSoundFirstThenOpensTheChooserAndTheCaptureScreen)
{
    EXPECT_EQ(main->pluginCaptureTarget(), 2);
    // A cancelled save opens nothing.
    captureCommand();
    auto* chooser = shownFileChooser();
    ASSERT_NE(chooser, nullptr);
    click(*findButton(*chooser, "Cancel"));
    EXPECT_EQ(shownDialog("Capture sound: choose an instrument plug-in", 300ms), nullptr);
    EXPECT_TRUE(main->currentSoundPath.empty());

    saveThroughCapture();
    auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(main->currentSoundPath, soundFile());
    EXPECT_EQ(main->pluginCaptureTarget(), 3);
    writeSnapshot(*dialog, "capture-plugin-chooser");

    // The command while the chooser is open only brings it to the front.
    const auto generation = main->captureViewGeneration;
    captureCommand();
    pumpMessagesFor(100ms);
    EXPECT_EQ(main->openDialog.getComponent(), dialog);
    EXPECT_EQ(main->captureViewGeneration, generation);

    chooseInstrument(*dialog);
    auto* screen = main->pluginCaptureView.get();
    EXPECT_TRUE(screen->isVisible());
    EXPECT_FALSE(main->tracksView.isVisible());
    EXPECT_EQ(screen->titleLabel.getText(), "Capture sound from KovaniTestInstrument");
    EXPECT_EQ(screen->getSound().getFullPathName().toStdString(), soundFile().string());
    EXPECT_EQ(findById<juce::TextButton>(*screen, "capture-back")->getTooltip(), "Return to drum");
    EXPECT_EQ(main->openDialog.getComponent(), nullptr);
    writeSnapshot(*main, "plugin-capture-screen");

    // A running sweep blocks the command.
    screen->sweepRunning = true;
    captureCommand();
    pumpMessagesFor(100ms);
    EXPECT_EQ(main->pluginCaptureView.get(), screen);
    EXPECT_EQ(main->openDialog.getComponent(), nullptr);
    screen->sweepRunning = false;

    // An idle screen is replaced by a new chooser for the same sound.
    captureCommand();
    EXPECT_EQ(main->pluginCaptureView, nullptr);
    EXPECT_TRUE(main->tracksView.isVisible());
    dialog = shownDialog("Capture sound: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    chooseInstrument(*dialog);

    // The back button closes the screen and the sound workspace comes back.
    juce::Component::SafePointer<juce::Component> shownScreen(main->pluginCaptureView.get());
    clickAt(*findById<juce::TextButton>(*main->pluginCaptureView, "capture-back"), {20, 10});
    EXPECT_TRUE(shownScreen == nullptr || !shownScreen->isVisible());
    EXPECT_TRUE(main->tracksView.isVisible());
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView == nullptr; }));
    EXPECT_TRUE(main->pluginCaptureSoundPath.empty());
}

TEST_F(MainCapture, TheCommandExplainsWhyNothingCanBeCaptured)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        const char* title;
        const char* text;
    } cases[] = {
        {"the kit editor without a kit", [&] { main->showKitEditor(true); }, "Cannot capture plug-in",
         "Open a saved kit or create an empty kovani sound before starting a plug-in capture."},
        {"a sound with tracks",
         [&]
         {
             main->showKitEditor(false);
             const auto take = folder / "take.wav";
             writeWav(take, longTake(1, 44100, {{4410, 0.7f}}, 1000.0));
             main->addChosenTracks(fileUrls({take}), DrumImporter::TrackImportMode::longWav);
         },
         "Cannot capture plug-in",
         "Plugin capture starts from an empty sound. Remove its tracks or create a new sound first."},
    };
    for (const auto& c : cases)
    {
        c.arrange();
        pumpMessagesFor(50ms);
        EXPECT_EQ(main->pluginCaptureTarget(), 0) << c.what;
        captureCommand();
        const auto [title, text] = shownMessage();
        EXPECT_EQ(title, c.title) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(main->openDialog.getComponent(), nullptr) << c.what;
    }
}

TEST_F(MainCapture, TheKitBranchOpensTheKitChooserAndHandsOverToTheKitCaptureScreen)
{
    main->newKitButtonClicked();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !main->currentKitPath.empty() && main->kitComponent.isVisible(); }));
    EXPECT_EQ(main->pluginCaptureTarget(), 1);
    captureCommand();
    auto* dialog = shownDialog("Capture kit: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    pickTestInstrument(*dialog);
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->bulkPluginCaptureView != nullptr; }));
    EXPECT_TRUE(main->bulkPluginCaptureView->isVisible());
    EXPECT_EQ(main->openDialog.getComponent(), nullptr);

    // The command again leaves the idle kit capture screen for the kit editor and a new chooser.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !main->bulkPluginCaptureView->isBusy(); }));
    captureCommand();
    EXPECT_EQ(main->bulkPluginCaptureView, nullptr);
    EXPECT_TRUE(main->kitComponent.isVisible());
    EXPECT_NE(shownDialog("Capture kit: choose an instrument plug-in"), nullptr);
}

TEST_F(MainCapture, AFinishedSweepBecomesTheSoundsTracksAndAFailedImportRollsBack)
{
    const auto captures = juce::File(folder.path().string()).getChildFile("drum-plugin-capture");
    auto result = sweepTestInstrument(captures, 3);
    ASSERT_EQ(result.outputs.size(), 3u);
    ASSERT_EQ(result.captureVelocities.size(), 127u);

    saveThroughCapture();
    auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    chooseInstrument(*dialog);
    const auto sound = juce::File(soundFile().string());
    auto captured = main->pluginCaptureView->onCaptured;

    // An output routed to an unknown mixer input: nothing stays, the screen stays.
    main->importer->setMaxRoundRobins(7);
    auto unknownInput = result;
    unknownInput.outputs[1].mixerInput = "no-such-input";
    captured(sound, unknownInput);
    auto [title, text] = shownMessage();
    EXPECT_EQ(title, "Cannot import plug-in capture");
    EXPECT_EQ(text, "Mixer input is not a known Kovani input\n\nThe captured WAV files are available at:\n" +
                        captures.getFullPathName());
    EXPECT_EQ(main->tracksView.getNumRows(), 0u);
    EXPECT_EQ(main->importer->maxRoundRobins, 7);
    EXPECT_FALSE(main->trackImportMode.has_value());
    ASSERT_NE(main->pluginCaptureView, nullptr);
    EXPECT_TRUE(main->pluginCaptureView->isVisible());

    // The sweep as it came: one individual-WAV track per bus, named after the bus.
    result.outputs[0].mixerInput = "";
    captured(sound, result);
    std::tie(title, text) = shownMessage();
    EXPECT_EQ(title, "Sample similarity");
    EXPECT_TRUE(text.startsWith(juce::String(static_cast<int>(result.removedDuplicateCaptureIndices.size())) +
                                " duplicates found."))
        << text;
    EXPECT_TRUE(text.contains("\n\nGroup 1: velocities 127, ")) << text;
    ASSERT_EQ(main->tracksView.getNumRows(), 3u);
    EXPECT_EQ(main->importer->maxRoundRobins, 3);
    EXPECT_EQ(main->trackImportMode, DrumImporter::TrackImportMode::individualWavs);
    const auto& tracks = *main->importer->tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t)
    {
        EXPECT_EQ(tracks[t]->name, result.outputs[t].pluginBusName.toStdString());
        EXPECT_EQ(tracks[t]->audioFiles.size(), tracks[0]->audioFiles.size()); // the same planned takes
    }
    EXPECT_TRUE(main->tracksView.isVisible());
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView == nullptr; }));
    writeSnapshot(*main, "plugin-capture-imported");

    // A late result once the sound has tracks is not imported, and says where the files are.
    captured(sound, result);
    std::tie(title, text) = shownMessage();
    EXPECT_EQ(title, "Plugin capture was not imported");
    EXPECT_TRUE(text.endsWith(captures.getFullPathName()));
    EXPECT_EQ(main->tracksView.getNumRows(), 3u);
}
} // namespace maincapture

namespace maincapture
{
// Another document or command closes the screen from inside an event handler while its
// plug-in and the plug-in's editor are up: the process survives and the window goes on.
TEST_F(MainCapture, ClosingTheScreenFromACommandWithItsEditorOpenLeavesTheWindowWorking)
{
    saveThroughCapture();
    auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
    ASSERT_NE(dialog, nullptr);
    chooseInstrument(*dialog);
    ASSERT_NE(main->pluginCaptureView, nullptr);
    auto& screen = *main->pluginCaptureView;
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen.isHosted() && !screen.loadingPlugin; }, 20s));
    screen.showPluginButton.triggerClick();
    pumpMessagesFor(300ms);

    bool closed = false;
    juce::MessageManager::callAsync(
        [this, &closed]
        {
            main->closeCaptureViews();
            closed = true;
        });
    ASSERT_TRUE(pumpMessagesUntil([&] { return closed; }));
    EXPECT_EQ(main->pluginCaptureView, nullptr);
    pumpMessagesFor(300ms);
    main->newButtonClicked();
    pumpMessagesFor(100ms);
    EXPECT_TRUE(main->tracksView.isVisible());
}
} // namespace maincapture
