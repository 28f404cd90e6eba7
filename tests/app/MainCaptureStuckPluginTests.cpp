// A plug-in stuck in its audio callback, through the main window: the test
// instrument keeps every block that holds a note until the test opens its gate.
// Cancel of a sweep and Back after an audition wait for it with the window
// working and say that the plug-in is not answering, then finish on their own;
// an audition says so too, and that it answers again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CaptureWindow.h"
#include "pluginhost/screens/PluginCaptureComponent.h"
#include "support/InstrumentGate.h"
#include "support/Snapshot.h"

namespace maincapturestuck
{
using namespace kovani::test;
using namespace capturewindow;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

// Start of the status text while the plug-in holds a block. The seconds that follow vary from run
// to run, so the tests compare this start and a fixed ending, and leave the number between them
// unchecked.
const juce::String notAnswering = "The plug-in is not answering: it has spent ";

// Fixture for a plug-in that hangs on a held note. A test opens a capture screen, triggers a note
// by sweep or audition, waits until the session or the status text reports the hang, checks the
// window, then opens the gate and waits for the screen to finish by itself. The gate has to stay
// closed until those checks are done, since the states they look at end once the block returns.
class StuckPluginCapture : public CaptureWindow
{
protected:
    void TearDown() override
    {
        // Comes before the base teardown: a test that stops at a failed ASSERT leaves the gate
        // closed, and the window would then be taken down with the plug-in still inside its block.
        instrument.gate.open();
        CaptureWindow::TearDown();
    }

    GatedInstrument instrument;

    // Goes through the save, the chooser and the plug-in load, and returns the screen once it is
    // live. A null result means that a step failed or timed out, so callers assert on it before
    // use.
    PluginCaptureComponent* openSoundScreen()
    {
        saveThroughCapture();
        auto* dialog = shownDialog("Capture sound: choose an instrument plug-in");
        if (dialog == nullptr)
            return nullptr;
        chooseInstrument(*dialog);
        auto* screen = main->pluginCaptureView.get();
        if (screen == nullptr || !pumpMessagesUntil([&] { return !screen->loadingPlugin && screen->isLive(); }, 30s))
            return nullptr;
        // Moves the plug-in's own window towards the lower right and raises the main window
        // without taking keyboard focus, so that the main window is in front for the clicks and
        // snapshots.
        if (auto* window = screen->getEditorWindow().getWindow())
            window->setTopLeftPosition(1400, 760);
        main->toFront(false);
        return screen;
    }

    // The window keeps handling messages while the plug-in is stuck: posted calls
    // run while it still waits (the gate is closed until the test opens it).
    bool windowAnswersWhile(const std::function<bool()>& waiting)
    {
        // Counts completed rounds. If the wait is already over on entry, no round runs and the
        // result is false, so a plug-in that was never stuck cannot pass. If it ends between
        // rounds, after two for example, the result is still true.
        int answered = 0;
        for (int round = 0; round < 5 && waiting(); ++round)
        {
            bool ran = false;
            bool ranWhileWaiting = false;
            juce::MessageManager::callAsync(
                [&]
                {
                    ran = true;
                    // Sampled inside the posted call: checked after the pump, the wait could have
                    // ended in the meantime and the answer would say nothing about the moment the
                    // message ran.
                    ranWhileWaiting = waiting();
                });
            if (!pumpMessagesUntil([&] { return ran; }, 30s) || !ranWhileWaiting)
                return false;
            ++answered;
        }
        return answered > 0;
    }
};

TEST_F(StuckPluginCapture, CancellingASweepSaysThePluginIsNotAnsweringAndEndsWhenItReturns)
{
    auto* screen = openSoundScreen();
    ASSERT_NE(screen, nullptr);
    // A copy: the edits below reach the screen through setMapping, and updateControls then
    // refreshes the start button that is asserted next.
    auto mapping = screen->mappingTable.mapping;
    const char* inputs[] = {"kick-in", "snare-top-dyn", "toms-racktom-1", "room-cymbals"};
    // The inputs repeat after four outputs: index 3 gets "room-cymbals" and index 4, if present,
    // gets "kick-in" again.
    for (std::size_t i = 0; i < mapping.outputs.size(); ++i)
        mapping.outputs[i].assignMixerInput(inputs[i % 4]);
    mapping.outputs[0].roundRobinReference = true;
    screen->mappingTable.setMapping(mapping);
    screen->updateControls();
    ASSERT_TRUE(screen->startSweepButton.isEnabled()) << screen->startSweepButton.getTooltip();

    click(screen->startSweepButton);
    // Cancel is clicked after the session reports the hang, so the request meets a block that is
    // really stuck.
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->getSession().isPluginNotAnswering(); }, 30s));
    click(screen->cancelButton);
    EXPECT_TRUE(screen->sweepCancelRequested);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->getStatusText().startsWith(notAnswering); }, 30s))
        << screen->getStatusText();
    EXPECT_TRUE(screen->getStatusText().endsWith(" s in one audio block. Cancelling ends as soon as it returns."))
        << screen->getStatusText();
    // Back stays disabled while the cancel is pending and is enabled again at the end of the test.
    EXPECT_FALSE(screen->backButton.isEnabled());
    EXPECT_TRUE(windowAnswersWhile([&] { return screen->getSession().isPluginNotAnswering(); }));
    writeSnapshot(*main, "plugin-capture-cancel-not-answering");

    instrument.gate.open();
    // No further click: the cancel requested earlier completes once the block returns.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->sweepRunning; }, 30s));
    EXPECT_EQ(screen->getStatusText(), "Velocity sweep cancelled.");
    EXPECT_TRUE(screen->backButton.isEnabled());
}

TEST_F(StuckPluginCapture, BackAfterAnAuditionWaitsForThePluginWithTheWindowWorking)
{
    auto* screen = openSoundScreen();
    ASSERT_NE(screen, nullptr);
    // Becomes null when the screen is deleted, which the raw pointer cannot show. Conditions that
    // may outlive the screen test it first.
    juce::Component::SafePointer<PluginCaptureComponent> shown(screen);
    click(screen->auditionButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->getSession().isPluginNotAnswering(); }, 30s));

    click(screen->backButton);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(screen->isShowing());
    EXPECT_TRUE(screen->leaving);
    // Also stops when the screen has gone, so an early close fails at the next assertion instead
    // of reading a deleted component.
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return shown == nullptr || screen->getStatusText().startsWith(notAnswering); }, 30s));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(screen->getStatusText().endsWith(" s in one audio block. The screen closes as soon as it returns."))
        << screen->getStatusText();
    EXPECT_FALSE(screen->backButton.isEnabled());
    // Here the wait is the pending departure itself, so each round also shows that the screen is
    // still there.
    EXPECT_TRUE(windowAnswersWhile([&] { return shown != nullptr && screen->leaving; }));

    // Once the plug-in returns, the screen closes by itself.
    instrument.gate.open();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->pluginCaptureView == nullptr; }, 30s));
    EXPECT_TRUE(main->tracksView.isVisible());
}

// The same departure on the kit screen, where the audition starts from a row of the note table and
// the message appears in the status label.
TEST_F(StuckPluginCapture, BackOnTheKitScreenAfterAnAuditionWaitsForThePlugin)
{
    ASSERT_TRUE(openKitCaptureOnEmptyKit(*main, folder.path()));
    auto* screen = main->bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading && screen->session.isLiveAudioRunning(); }));
    // The first row is used below, so an empty table has to end the test here.
    ASSERT_FALSE(screen->noteTable.rows.empty());

    juce::Component::SafePointer<BulkPluginCaptureComponent> shown(screen);
    click(screen->noteTable.rows[0]->auditionButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->session.isPluginNotAnswering(); }, 30s));
    click(screen->backButton);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(screen->isShowing());
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->statusLabel.getText().startsWith(notAnswering); }, 30s))
        << screen->statusLabel.getText();
    EXPECT_TRUE(screen->statusLabel.getText().endsWith("The screen closes as soon as it returns."));
    EXPECT_TRUE(windowAnswersWhile([&] { return shown != nullptr && screen->leaving; }));

    instrument.gate.open();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main->bulkPluginCaptureView == nullptr; }, 30s));
    EXPECT_TRUE(main->kitComponent.isVisible());
}
// Ending for an audition with neither Back nor Cancel pressed. Between this and the common start
// stands just the number, as in "has spent 3 s in one audio block".
const juce::String goesOn = " s in one audio block. Live audio goes on as soon as it returns.";

// Nothing is clicked after the audition, so the warning and the later recovery text both have to
// come from the screen's own watch on the plug-in.
TEST_F(StuckPluginCapture, AnAuditionSaysThePluginIsNotAnsweringUntilItReturns)
{
    auto* screen = openSoundScreen();
    ASSERT_NE(screen, nullptr);
    click(screen->auditionButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->getStatusText().startsWith(notAnswering); }, 20s))
        << screen->getStatusText();
    EXPECT_TRUE(screen->getStatusText().endsWith(goesOn)) << screen->getStatusText();
    EXPECT_TRUE(windowAnswersWhile([&] { return screen->getSession().isPluginNotAnswering(); }));
    writeSnapshot(*main, "plugin-capture-audition-not-answering");

    instrument.gate.open();
    // Compared as a whole, since this text carries no number. Live audio and the audition button
    // are checked after it, to show that the screen is usable without reloading the plug-in.
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->getStatusText() == "The plug-in is answering again."; }, 20s))
        << screen->getStatusText();
    EXPECT_TRUE(screen->isLive());
    EXPECT_TRUE(screen->auditionButton.isEnabled());
}

// Kit screen counterpart: same texts, read from the status label, with the session asked directly
// whether live audio still runs after the hang.
TEST_F(StuckPluginCapture, AnAuditionOnTheKitScreenSaysThePluginIsNotAnsweringUntilItReturns)
{
    ASSERT_TRUE(openKitCaptureOnEmptyKit(*main, folder.path()));
    auto* screen = main->bulkPluginCaptureView.get();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !screen->pluginLoading && screen->session.isLiveAudioRunning(); }));
    ASSERT_FALSE(screen->noteTable.rows.empty());

    click(screen->noteTable.rows[0]->auditionButton);
    ASSERT_TRUE(pumpMessagesUntil([&] { return screen->statusLabel.getText().startsWith(notAnswering); }, 20s))
        << screen->statusLabel.getText();
    EXPECT_TRUE(screen->statusLabel.getText().endsWith(goesOn)) << screen->statusLabel.getText();
    EXPECT_TRUE(windowAnswersWhile([&] { return screen->session.isPluginNotAnswering(); }));
    writeSnapshot(*main, "kit-capture-audition-not-answering");

    instrument.gate.open();
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return screen->statusLabel.getText() == "The plug-in is answering again."; }, 20s))
        << screen->statusLabel.getText();
    EXPECT_TRUE(screen->session.isLiveAudioRunning());
}
} // namespace maincapturestuck
