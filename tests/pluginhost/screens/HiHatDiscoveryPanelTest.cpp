/*
 * Tests the hi-hat discovery panel from its texts and layout up to a real discovery on the test
 * instrument. The panel does no discovery itself: it hands note, controller and velocity to
 * onStartDiscovery, and its owner reports back through setDiscoveryRunning, showProgress and
 * showResult. Those calls decide what the button, sliders and status line show. Clicks and typing
 * go through simulated input, so the message loop has to be pumped before their effect is checked.
 * The last test makes sure that updates from another thread are refused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ScreenFixture.h"
#include "fixtures/instrument/TestInstrumentLoader.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "pluginhost/engine/HiHatDiscoveryRunner.h"
#include "pluginhost/screens/HiHatDiscoveryComponent.h"
#include "pluginhost/screens/PluginOutputMappingComponent.h"
#include "support/ComponentSearch.h"
#include "support/Errors.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/InstrumentGate.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
void clickButton(juce::Component& button)
{
    // Messages are pumped after the click so that whatever it posted has run before the caller
    // looks at the result.
    test::shortClickAt(button, button.getLocalBounds().getCentre());
    test::pumpMessagesFor(30ms);
}

// Types a value into a slider's text box and confirms it with Return.
void typeSliderValue(juce::Slider& slider, const juce::String& text)
{
    // The value is shown in a label inside the slider. A failed ASSERT leaves only this helper,
    // not the test that called it, so a caller that depends on the value should check it
    // afterwards.
    auto* box = test::findBelow<juce::Label>(slider);
    ASSERT_NE(box, nullptr);
    test::shortClickAt(*box, box->getLocalBounds().getCentre());
    // The click may open the editor only after further messages have run, and typing before that
    // would go nowhere.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return box->getCurrentTextEditor() != nullptr; }, 20s));
    // Selects the old text so that the typed value replaces it instead of being added to it.
    test::pressKey(slider, juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    test::typeText(slider, text);
    test::pressKey(slider, juce::KeyPress(juce::KeyPress::returnKey));
    test::pumpMessagesFor(30ms);
}

juce::Button& incrementOf(juce::Slider& slider)
{
    auto* button = test::findButton(slider, "+");
    EXPECT_NE(button, nullptr);
    return *button;
}
} // namespace

TEST(HiHatDiscoveryPanel, ProgressTexts)
{
    // The rows cover the fallbacks: the phase is trimmed, a count past the total is cut to it (12
    // of 10 reads 10 / 10), and a total of 0 shows no fraction. With a blank phase as well, the
    // running flag picks the text.
    struct Case
    {
        std::uint64_t done;
        std::uint64_t total;
        juce::String phase;
        bool running;
        juce::String text;
    } cases[] = {
        {3, 10, " Capturing ", true, "Capturing - 3 / 10"},
        {12, 10, "", true, "10 / 10"},
        {0, 0, "", true, "Discovering hi-hat openings..."},
        {0, 0, "  ", false, "Ready to discover hi-hat openings."},
        {0, 0, "Checking boundaries", false, "Checking boundaries"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HiHatDiscoveryComponent::progressText(c.done, c.total, c.phase, c.running), c.text) << c.text;
}

TEST(HiHatDiscoveryPanel, LayoutFollowsTheWidth)
{
    HiHatDiscoveryComponent panel;
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 736, 184));
    panel.resized();
    // The button sits 8 from the right edge: 736 - 8 - 164 = 564. The results box and the hint use
    // the full inner width, 736 - 16 = 720.
    EXPECT_EQ(panel.discoverButton.getBounds(), juce::Rectangle<int>(564, 40, 164, 32));
    EXPECT_EQ(panel.resultsBox.getBounds(), juce::Rectangle<int>(8, 102, 720, 54));
    EXPECT_EQ(panel.hintLabel.getBounds(), juce::Rectangle<int>(8, 160, 720, 20));
    EXPECT_EQ(panel.noteSlider.getWidth(), 78);
    EXPECT_EQ(panel.controllerSlider.getWidth(), 82);
    EXPECT_LE(panel.velocitySlider.getRight(), 564 - 8);

    // At this width the fields need a second row, 38 pixels below the first (40 + 38 = 78). The
    // hint grows to 38 high, and at an unchanged height of 184 nothing is left for the results
    // box.
    panel.setSize(500, 184);
    EXPECT_EQ(panel.velocitySlider.getY(), 78);
    EXPECT_EQ(panel.hintLabel.getHeight(), 38);
    EXPECT_EQ(panel.resultsBox.getHeight(), 0);
    EXPECT_EQ(panel.discoverButton.getBounds(), juce::Rectangle<int>(500 - 8 - 164, 78, 164, 32));

    // Rows of fields by width: the velocity row's y and where the button goes.
    struct Case
    {
        int width;
        int velocityY;
        int buttonY;
        // The widths come in pairs on either side of a switch: 660/659, 380/379 and 316/315. Below
        // 316 the button moves to a row of its own at 116 + 38 = 154 and fills the width, 315 - 16
        // = 299.
        int buttonWidth;
    } cases[] = {{660, 40, 40, 164},   {659, 78, 78, 164},   {380, 78, 78, 164},
                 {379, 116, 116, 164}, {316, 116, 116, 164}, {315, 116, 154, 299}};
    for (const auto& c : cases)
    {
        // The height of 400 leaves room for all rows, so only the width decides the layout here.
        panel.setSize(c.width, 400);
        EXPECT_EQ(panel.velocitySlider.getY(), c.velocityY) << c.width;
        EXPECT_EQ(panel.discoverButton.getY(), c.buttonY) << c.width;
        EXPECT_EQ(panel.discoverButton.getWidth(), c.buttonWidth) << c.width;
        for (auto* child : panel.getChildren())
            EXPECT_LE(child->getRight(), c.width - 8) << c.width;
    }
    // Too low: the results box goes first, nothing reaches past the bottom.
    panel.setSize(736, 60);
    EXPECT_EQ(panel.resultsBox.getHeight(), 0);
    for (auto* child : panel.getChildren())
        EXPECT_LE(child->getBottom(), 60);
}

TEST(HiHatDiscoveryPanel, ButtonSlidersAndStatusFollowTheState)
{
    HiHatDiscoveryComponent panel;
    test::ShownComponent shown(panel, 736, 184);
    std::vector<std::tuple<int, int, int>> starts;
    int cancels = 0;
    // The callbacks only record, so any change of the panel seen after a click is the panel's own
    // doing until the test calls setDiscoveryRunning.
    panel.onStartDiscovery = [&](int note, int controller, int velocity)
    { starts.emplace_back(note, controller, velocity); };
    panel.onCancelDiscovery = [&] { ++cancels; };

    // Nothing to discover with before a plug-in is ready.
    EXPECT_FALSE(panel.discoverButton.isEnabled());
    EXPECT_FALSE(panel.noteSlider.isEnabled());
    EXPECT_EQ(panel.statusLabel.getText(), "Ready to discover hi-hat openings.");
    // pluginReady is a plain field; the controls follow it only once updateControls() runs.
    panel.pluginReady = true;
    panel.updateControls();
    EXPECT_TRUE(panel.discoverButton.isEnabled());
    EXPECT_EQ(panel.discoverButton.getButtonText(), "Discover openings");

    clickButton(incrementOf(panel.velocitySlider));
    EXPECT_EQ(panel.velocitySlider.getValue(), 101.0);
    EXPECT_EQ(panel.statusLabel.getText(), "Ready to discover hi-hat openings."); // no result to clear
    clickButton(panel.discoverButton);
    ASSERT_EQ(starts.size(), 1u);
    // Note 42 and controller 4 are the panel's initial values; the velocity started at 100 and was
    // stepped up once.
    EXPECT_EQ(starts[0], std::make_tuple(42, 4, 101));
    EXPECT_EQ(panel.statusLabel.getText(), "Starting hi-hat opening discovery...");
    EXPECT_EQ(panel.statusLabel.getTooltip(), panel.statusLabel.getText());

    // Running: Cancel stays available even when the plug-in goes away.
    panel.setDiscoveryRunning(true);
    panel.pluginReady = false;
    panel.updateControls();
    EXPECT_EQ(panel.discoverButton.getButtonText(), "Cancel");
    EXPECT_EQ(panel.discoverButton.getTooltip(), "Cancel hi-hat opening discovery.");
    EXPECT_TRUE(panel.discoverButton.isEnabled());
    EXPECT_FALSE(panel.controllerSlider.isEnabled());
    clickButton(panel.discoverButton);
    EXPECT_EQ(cancels, 1);
    // The same button serves both actions, so a click during a run must reach the cancel callback
    // and must not start a second discovery.
    EXPECT_EQ(starts.size(), 1u);
    panel.setDiscoveryRunning(false);
    EXPECT_EQ(panel.statusLabel.getText(), "Ready to discover hi-hat openings.");
    // pluginReady was cleared during the run, so with Cancel no longer needed the button goes back
    // to being disabled.
    EXPECT_FALSE(panel.discoverButton.isEnabled());

    // A result stays after the run; a settings change clears it.
    panel.pluginReady = true;
    panel.setDiscoveryRunning(true);
    // The result arrives here before the run is marked as ended, while the instrument test below
    // does it the other way round. Both orders have to end with the status \"Discovery result\".
    // The text is also trimmed.
    panel.showResult("  No reliable opening ranges found.\n");
    panel.setDiscoveryRunning(false);
    EXPECT_EQ(panel.resultsBox.getText(), "No reliable opening ranges found.");
    EXPECT_EQ(panel.statusLabel.getText(), "Discovery result");
    clickButton(incrementOf(panel.noteSlider));
    EXPECT_TRUE(panel.resultsBox.isEmpty());
    EXPECT_EQ(panel.statusLabel.getText(), "Settings changed - run discovery again.");
}

TEST(HiHatDiscoveryPanel, ShowsTheOpeningsOfTheTestInstrument)
{
    // The session refers to the device manager and the runner to the session, so they are declared
    // in this order and destroyed in reverse.
    juce::AudioDeviceManager manager;
    ASSERT_EQ(platform::openVirtualAudioDevice(manager, platform::VirtualAudioPacing::ownThread, 48000.0, 256), "");
    HostedPluginSession session(manager);
    // The discovery waits at the gate while the running panel is checked.
    test::InstrumentGate gate;
    juce::String error;
    auto instance = test::createTestInstrument(gate.switchText(), 48000.0, 256, error);
    ASSERT_NE(instance, nullptr) << error;
    ASSERT_EQ(session.hostPlugin(instance), "");
    HiHatDiscoveryRunner runner(session);

    HiHatDiscoveryComponent panel;
    test::ShownComponent shown(panel, 736, 184);
    bool done = false;
    // Cleared with &= in the callbacks, so a single call on a wrong thread keeps it false to the
    // end.
    bool callbacksOnMessageThread = true;
    std::vector<juce::String> statuses;
    // What the kit capture screen does with the panel's three values.
    panel.onStartDiscovery = [&](int note, int controller, int velocity)
    {
        HiHatDiscoverySettings settings;
        settings.noteNumber = note;
        settings.controllerNumber = controller;
        settings.velocity = velocity;
        // The discovery has its own sample rate, which differs from the 48000 Hz of the open
        // device.
        settings.sampleRate = 8000.0;
        settings.maximumCaptureSeconds = 6.0;
        HiHatDiscoveryRunner::Callbacks callbacks;
        callbacks.onProgress = [&](unsigned long finished, unsigned long total, juce::String phase)
        {
            callbacksOnMessageThread &= juce::MessageManager::existsAndIsCurrentThread();
            panel.showProgress(finished, total, phase);
            statuses.push_back(panel.statusLabel.getText());
        };
        callbacks.onComplete = [&](std::optional<HiHatDiscoveryResult> result, juce::String failure, bool cancelled)
        {
            callbacksOnMessageThread &= juce::MessageManager::existsAndIsCurrentThread();
            panel.setDiscoveryRunning(false);
            // Three endings share one text box: a result is described, a cancelled run gets a
            // fixed sentence, and otherwise the failure message is shown.
            panel.showResult(result ? describeHiHatDiscoveryResult(*result)
                                    : (cancelled ? juce::String("Discovery cancelled.") : failure));
            done = true;
        };
        const auto started = runner.start(settings, std::move(callbacks));
        // The panel switches to running only when the runner accepted the job. After a refusal no
        // completion can be expected to switch it back, so the reason is shown at once.
        if (started.wasOk())
            panel.setDiscoveryRunning(true);
        else
            panel.showResult(started.getErrorMessage());
    };
    panel.pluginReady = true;
    panel.updateControls();

    typeSliderValue(panel.noteSlider, "60");
    // Stops the test here if typing the value failed, since the helper's own ASSERT cannot.
    ASSERT_EQ(panel.noteSlider.getValue(), 60.0);
    clickButton(panel.discoverButton);
    // The gate is still closed, so the discovery cannot have finished and the running state can be
    // checked without a race.
    EXPECT_TRUE(panel.isDiscoveryRunning());
    EXPECT_EQ(panel.discoverButton.getButtonText(), "Cancel");
    gate.open();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return done; }, 30s));
    EXPECT_TRUE(callbacksOnMessageThread);
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.back().startsWith("Checking boundaries - ")) << statuses.back();
    // The controller values 0 to 127 fall into four ranges of 32. The literal is split after each
    // dash because a hex escape takes in all hex digits that follow, so \"\\x93\" directly before
    // \"31\" would be read as one number.
    EXPECT_EQ(panel.resultsBox.getText(), juce::String(juce::CharPointer_UTF8("4 opening ranges found:\n"
                                                                              "Opening 1: CC 0\xe2\x80\x93"
                                                                              "31\nOpening 2: CC 32\xe2\x80\x93"
                                                                              "63\nOpening 3: CC 64\xe2\x80\x93"
                                                                              "95\nOpening 4: CC 96\xe2\x80\x93"
                                                                              "127")));
    EXPECT_EQ(panel.statusLabel.getText(), "Discovery result");
    EXPECT_EQ(panel.discoverButton.getButtonText(), "Discover openings");
    test::writeSnapshot(panel, "hi-hat-discovery-panel");
    // The plug-in is unloaded while the gate and the runner still exist; they are destroyed only
    // when the test returns.
    session.unloadPlugin();
}

TEST(HiHatDiscoveryPanel, UpdatesFromAWorkerThreadAreRefused)
{
    HiHatDiscoveryComponent panel;
    PluginOutputMappingComponent table;
    std::vector<std::string> errors;
    // Only the worker writes to errors, and the list is read after join(), so it needs no lock.
    std::thread worker(
        [&]
        {
            errors.push_back(test::errorOf([&] { panel.showProgress(3, 10, "Capturing"); }));
            errors.push_back(test::errorOf([&] { panel.showResult("No reliable opening ranges found."); }));
            errors.push_back(test::errorOf([&] { table.setBusLevel(0, 1.0f); }));
        });
    worker.join();
    EXPECT_EQ(errors, (std::vector<std::string>{"Hi-hat discovery panel updates must run on the JUCE message thread",
                                                "Hi-hat discovery panel updates must run on the JUCE message thread",
                                                "Output mapping table updates must run on the JUCE message thread"}));
    // A refused call must leave no trace: the status and the results box are still as they were
    // when the panel was made.
    EXPECT_EQ(panel.statusLabel.getText(), "Ready to discover hi-hat openings.");
    EXPECT_TRUE(panel.resultsBox.isEmpty());
}
