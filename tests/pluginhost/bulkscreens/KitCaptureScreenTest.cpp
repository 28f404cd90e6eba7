// The kit capture screen with the test instrument on real windows: loading,
// state of the controls, output detection, the hidden hi-hat section,
// auditioning, the dividers and the editor modes.
#include <gtest/gtest.h>

#include "KitCaptureScreenFixture.h"
#include "fixtures/instrument/TestInstrumentLoader.h"
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulkscreens/BulkCaptureLayout.h"
#include "support/InstrumentGate.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;
using test::KitCaptureScreen;
using test::row;

namespace
{
// Clicks the middle of the component and then pumps messages for a moment, so work the click
// posted has a chance to run before the caller looks.
void click(juce::Component& component)
{
    test::clickAt(component, component.getLocalBounds().getCentre());
    test::pumpMessagesFor(20ms);
}

juce::Colour statusColour(const BulkPluginCaptureComponent& screen)
{
    // The tests tell a neutral message from a problem by this colour: 0xffb6bbc1 against
    // 0xffe27d73.
    return screen.statusLabel.findColour(juce::Label::textColourId);
}

std::vector<int> detectedModes(const BulkPluginCaptureComponent& screen)
{
    // One entry for each bus in table order. 0 means no result, 1 mono and 2 stereo.
    std::vector<int> modes;
    for (const auto& output : screen.outputMapping.mapping.outputs)
        modes.push_back(output.detectedMode);
    return modes;
}

// Captures the first bus alone, on this mixer input; every other bus is set unused.
void captureTheFirstBusOnly(PluginOutputMapping& mapping, const juce::String& mixerInput)
{
    // A reference, so the caller's mapping changes in place. It needs at least one bus, which is
    // why the callers wait for the plug-in to load first.
    auto& outputs = mapping.outputs;
    outputs[0].assignMixerInput(mixerInput);
    outputs[0].roundRobinReference = true;
    for (std::size_t i = 1; i < outputs.size(); ++i)
    {
        outputs[i].enabled = false;
        // The screen wants a decision for every bus, either a mixer input or Unused, so the others
        // are marked here instead of being left open.
        outputs[i].explicitlyUnused = true;
    }
}
} // namespace

// A plug-in slow to create holds the window while it is created: the screen
// has shown what the wait is for before that starts.
TEST(KitCaptureScreen, ASlowPluginsLoadingStateIsOnTheScreenBeforeItIsCreated)
{
    ::setenv("KOVANI_TEST_INSTRUMENT", "block-creation=1", 1);
    // Runs even when an assertion leaves the test early. Declared before the screen, it is
    // destroyed after it, so the variable stays set for as long as the screen lives.
    test::OnExit unset([] { ::unsetenv("KOVANI_TEST_INSTRUMENT"); });
    std::unique_ptr<test::FirstPaintWitness> witness;
    KitCaptureScreen kit(1400, 900,
                         [&](BulkPluginCaptureComponent& screen)
                         {
                             // The witness has to be in place before the window appears, or the
                             // first paint would be missed.
                             witness = std::make_unique<test::FirstPaintWitness>(
                                 screen,
                                 [&screen]
                                 {
                                     // Puts three facts into one string. An exact match then
                                     // proves that the text was set, the load was pending and no
                                     // instance existed at the same moment.
                                     return screen.statusLabel.getText() + (screen.pluginLoading ? " (loading)" : "") +
                                            (screen.session.getPluginInstance() != nullptr ? " (hosted)" : "");
                                 });
                         });
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return witness->hasSeenPaint(); }, 20s));
    EXPECT_EQ(witness->seen, "Loading KovaniTestInstrument... (loading)");
    test::writeSnapshot(witness->picture, "kit-capture-loading-slow-plugin");
    ASSERT_TRUE(kit.waitUntilLoaded());
    // Waiting until loaded also succeeds when the load fails, so the instance itself is checked.
    EXPECT_NE(kit.screen->session.getPluginInstance(), nullptr);
    // Drops the witness while its screen still exists. As the earlier local it would otherwise be
    // destroyed after the fixture.
    witness.reset();
}

TEST(KitCaptureScreen, OpensLoadingThenHostsTheInstrumentWithItsDefaultConfiguration)
{
    {
        // Before the posted load has run.
        juce::AudioDeviceManager manager;
        // No messages are pumped inside this block, so what follows is the state the constructor
        // leaves.
        BulkPluginCaptureComponent loading(manager, {}, std::make_shared<PluginCatalog>(), test::findTestInstrument(),
                                           {}, {}, {}, {});
        EXPECT_EQ(loading.statusLabel.getText(), "Loading KovaniTestInstrument...");
        EXPECT_EQ(statusColour(loading), juce::Colour(0xffb6bbc1));
        EXPECT_TRUE(loading.isBusy());
        EXPECT_FALSE(loading.startButton.isEnabled());
        // Back stays usable during loading although the screen counts as busy; during detection it
        // is disabled.
        EXPECT_TRUE(loading.backButton.isEnabled());
        EXPECT_FALSE(loading.presetChooser.isEnabled());
        EXPECT_EQ(loading.startButton.getTooltip(), "Loading plug-in...");
        EXPECT_EQ(loading.titleLabel.getText(), "Capture kit from KovaniTestInstrument");
        EXPECT_EQ(loading.backButton.getButtonText(), juce::String::fromUTF8("\xe2\x86\x90 Kit"));
        EXPECT_FALSE(loading.automaticDiscoveryToggle.isVisible());
        EXPECT_FALSE(loading.discoveryPanel.isVisible());
        EXPECT_FALSE(loading.cancelButton.isVisible());
    }

    KitCaptureScreen kit;
    auto& screen = *kit.screen;
    ASSERT_TRUE(kit.waitUntilLoaded());
    ASSERT_NE(screen.session.getPluginInstance(), nullptr);
    EXPECT_FALSE(screen.isBusy());
    EXPECT_EQ(screen.configuration.name, "KovaniTestInstrument bulk capture");
    // The test instrument's buses are Main, Mono, Twin and Silent.
    EXPECT_EQ(screen.outputMapping.mapping.outputs.size(), 4u);
    EXPECT_TRUE(screen.noteTable.instruments.empty());
    // A JUCE combo box reports 0 when nothing is selected.
    EXPECT_EQ(screen.presetChooser.getSelectedId(), 0);
    EXPECT_EQ(screen.statusLabel.getText(),
              "Choose a preset or add instruments in table A. Assign every bus in table B to a mixer input or choose "
              "Unused; silent assigned buses create no track.");
    EXPECT_EQ(statusColour(screen), juce::Colour(0xffb6bbc1));
    EXPECT_EQ(screen.countsCaption.getText(), "0 instruments  /  4 outputs");
    // Start is enabled with an empty table, because pressing it is what brings up the explanation.
    EXPECT_TRUE(screen.startButton.isEnabled());
    EXPECT_FALSE(screen.detectButton.isEnabled()); // no row to probe
    // A table problem is not hinted before the first start attempt.
    EXPECT_EQ(screen.hintLabel.getText(), "");
    // An empty hint takes no room in the layout.
    EXPECT_EQ(screen.hintLabel.getHeight(), 0);

    kit.applyRows({row("Kick", 36)});
    // The caption switches to the singular for exactly one row.
    EXPECT_EQ(screen.countsCaption.getText(), "1 instrument  /  4 outputs");
    EXPECT_TRUE(screen.detectButton.isEnabled());
}

TEST(KitCaptureScreen, ANullCatalogueIsRefusedAndAScreenClosedBeforeTheLoadLoadsNothing)
{
    juce::AudioDeviceManager manager;
    // A plain try block, so the message can be compared as well as the type. Any other exception
    // type would escape and fail the test.
    try
    {
        BulkPluginCaptureComponent screen(manager, {}, nullptr, {}, {}, {}, {}, {});
        FAIL() << "constructed";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "Bulk capture requires a plug-in catalogue");
    }

    // The catalogue outlives the inner block, so the screen is what is gone when the load message
    // arrives. There is nothing to assert; the test passes if pumping does no harm.
    auto catalog = std::make_shared<PluginCatalog>();
    {
        BulkPluginCaptureComponent screen(manager, {}, catalog, {}, {}, {}, {}, {});
    }
    // The posted load finds the screen gone.
    test::pumpMessagesFor(100ms);
}

TEST(KitCaptureScreen, StartExplainsWhatIsMissingOnlyAfterAnAttempt)
{
    KitCaptureScreen kit;
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    // A row without a name is a table problem that blocks the start.
    kit.applyRows({row("", 36)});
    // The reason is in the tooltip from the beginning, while the hint line stays empty until Start
    // has been pressed.
    const auto problem = screen.startButton.getTooltip();
    EXPECT_NE(problem, "");
    EXPECT_EQ(screen.hintLabel.getText(), "");

    click(screen.startButton);
    // Records a refused start. A run that does start leaves the flag false, as the run test
    // further down checks.
    EXPECT_TRUE(screen.captureAttempted);
    EXPECT_FALSE(screen.captureRunner->isRunning());
    EXPECT_EQ(screen.hintLabel.getText(), screen.startButton.getTooltip());
    EXPECT_GT(screen.hintLabel.getHeight(), 0);

    // A deleted kit is said on the status line.
    kit.applyRows({row("Kick", 36)});
    // Works on a copy and hands it back through setMapping, so the table's controls follow the
    // change.
    auto mapping = screen.outputMapping.mapping;
    captureTheFirstBusOnly(mapping, "kick-in");
    screen.outputMapping.setMapping(mapping);
    // The file vanishes after the screen opened, so the click itself must notice it.
    kit.kitFile.deleteFile();
    click(screen.startButton);
    EXPECT_EQ(screen.statusLabel.getText(), "The target kit is no longer available");
    EXPECT_EQ(statusColour(screen), juce::Colour(0xffe27d73));
    // The status line states the fact and the hint says what to do about it.
    EXPECT_EQ(screen.hintLabel.getText(), "Save or reopen the target kit before capturing.");
}

// Detection finds each bus's mode; one that cannot finish keeps the table's earlier results.
TEST(KitCaptureScreen, DetectionFindsEachBusAndKeepsEarlierResultsWhenItCannotFinish)
{
    // The detection's first note waits at the gate while the running state is checked.
    test::GatedInstrument instrument;
    // Declared after the instrument, so the gate still exists while the screen is torn down.
    KitCaptureScreen kit;
    // Open before the screen goes, whatever failed: its teardown waits for a held block.
    const test::OnExit openGate([&] { instrument.gate.open(); });
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    kit.applyRows({row("Kick", 36), row("Hat", 46, 100)});
    // Before any detection the Mono bus already reads 1, while the others have no result.
    EXPECT_EQ(detectedModes(screen), (std::vector<int>{0, 1, 0, 0}));

    // The controls follow the rows once the screen has caught up with them.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen.detectButton.isEnabled() && !screen.isBusy(); }))
        << screen.statusLabel.getText();
    click(screen.detectButton);
    // The held note keeps detection running, so these checks cannot race with its end.
    EXPECT_TRUE(screen.detectionRunning) << screen.statusLabel.getText();
    EXPECT_TRUE(screen.cancelButton.isVisible());
    EXPECT_FALSE(screen.backButton.isEnabled());
    EXPECT_TRUE(screen.progressBar.isVisible());
    instrument.gate.open();
    ASSERT_TRUE(kit.waitUntilIdle());
    EXPECT_EQ(screen.statusLabel.getText(), "Output detection complete. Assign every bus to a mixer input or choose "
                                            "Unused; all buses remain visible for review.");
    // Main: right is half the left; Mono; Twin: equal sides; Silent never sounds.
    const std::vector<int> detected{2, 1, 1, 0};
    // Twin has two channels, but equal sides count as mono; Main is stereo because its sides
    // differ.
    EXPECT_EQ(detectedModes(screen), detected);
    EXPECT_DOUBLE_EQ(screen.progress, 1.0);
    EXPECT_FALSE(screen.progressBar.isVisible());
    EXPECT_TRUE(screen.outputMapping.rows[0]->modeLabel.getText().startsWith("Detected: Stereo"));

    // Each action leaves the screen idle again, and the loop below then applies the same checks to
    // all of them.
    struct Case
    {
        const char* what;
        std::function<void()> act;
        const char* status;
    } cases[] = {
        {"no row to probe",
         [&]
         {
             // Neither row can be probed: one is switched off, and note 200 is beyond MIDI's
             // highest note, 127.
             auto disabled = row("Kick", 36);
             disabled.enabled = false;
             kit.applyRows({disabled, row("Bad", 200)});
             // Sets the known modes again after applyRows, so the loop's comparison shows what
             // startDetection does to them and not what applying rows does.
             screen.outputMapping.setMapping(
                 [&]
                 {
                     auto m = screen.outputMapping.mapping;
                     for (std::size_t i = 0; i < m.outputs.size(); ++i)
                         m.outputs[i].detectedMode = detected[i];
                     return m;
                 }());
             screen.startDetection();
         },
         "Select at least one valid MIDI note to detect outputs"},
        {"the session is rendering something else",
         [&]
         {
             kit.applyRows({row("Kick", 36)});
             auto m = screen.outputMapping.mapping;
             for (std::size_t i = 0; i < m.outputs.size(); ++i)
                 m.outputs[i].detectedMode = detected[i];
             screen.outputMapping.setMapping(m);
             // Occupies the session with a render of 44100 * 5 samples, five seconds of sound, so
             // it is still busy when detection asks for it.
             CaptureRequest other;
             other.sampleRate = 44100.0;
             other.blockSize = 512;
             other.sampleCount = 44100 * 5;
             // Inside a lambda a failed ASSERT leaves the lambda alone; the loop's checks still
             // run.
             ASSERT_TRUE(screen.session.captureBatch({other}, {}));
             screen.startDetection();
             // Ends the other render and waits for it, so the next case finds the session free.
             screen.session.cancelCapture();
             test::pumpMessagesUntil([&] { return !screen.session.isBatchRunning(); });
         },
         "The plug-in is already processing another capture"},
        {"cancelled",
         [&]
         {
             screen.startDetection();
             // Cancelling does not finish within the call. The button shows the request and
             // refuses another until the screen is idle.
             screen.cancelOperation();
             EXPECT_EQ(screen.cancelButton.getButtonText(), "Cancelling...");
             EXPECT_FALSE(screen.cancelButton.isEnabled());
             kit.waitUntilIdle();
         },
         "Output detection cancelled."},
    };
    for (const auto& c : cases)
    {
        c.act();
        EXPECT_EQ(screen.statusLabel.getText(), c.status) << c.what;
        // A refused or cancelled detection must not wipe results found earlier.
        EXPECT_EQ(detectedModes(screen), detected) << c.what;
        EXPECT_FALSE(screen.detectionRunning) << c.what;
        // A request left set would carry over into the next operation.
        EXPECT_FALSE(screen.cancelRequested) << c.what;
    }
}

TEST(KitCaptureScreen, TheHiddenHiHatSectionAppearsThroughItsToggleAndItsDiscoveryCancels)
{
    // The discovery waits at the gate until it is cancelled.
    test::GatedInstrument instrument;
    KitCaptureScreen kit;
    // Open before the screen goes, whatever failed: its teardown waits for a held block.
    const test::OnExit openGate([&] { instrument.gate.open(); });
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    // Kept to prove that hiding the panel gives the tables their old place back.
    const auto tablesTop = screen.tablesArea.getY();
    // The toggle is hidden by default, so the test shows and places it by hand to make it
    // clickable.
    screen.automaticDiscoveryToggle.setVisible(true);
    screen.automaticDiscoveryToggle.setBounds(600, 100, 200, 30);
    click(screen.automaticDiscoveryToggle);
    ASSERT_TRUE(screen.discoveryPanel.isVisible());
    // The 24 pixels are the margins of 12 on the left and right.
    EXPECT_EQ(screen.discoveryPanel.getHeight(), bulklayout::discoveryPanelHeight(screen.getWidth() - 24));
    EXPECT_GT(screen.tablesArea.getY(), tablesTop);

    click(screen.discoveryPanel.discoverButton);
    ASSERT_TRUE(screen.discoveryRunner->isRunning());
    EXPECT_EQ(screen.statusLabel.getText(), "Discovering hi-hat openings. No sounds or tracks will be created.");
    EXPECT_TRUE(screen.isBusy());
    EXPECT_TRUE(screen.cancelButton.isVisible());
    click(screen.discoveryPanel.discoverButton); // reads "Cancel" while it runs
    // Opened after the cancel, so the discovery cannot complete first and make the outcome depend
    // on timing.
    instrument.gate.open();
    ASSERT_TRUE(kit.waitUntilIdle());
    EXPECT_EQ(screen.statusLabel.getText(), "Hi-hat discovery cancelled.");
    EXPECT_EQ(screen.discoveryPanel.resultsBox.getText(), "Discovery cancelled. No ranges saved.");
    // A cancelled discovery adds no rows.
    EXPECT_TRUE(screen.noteTable.instruments.empty());

    click(screen.automaticDiscoveryToggle);
    EXPECT_FALSE(screen.discoveryPanel.isVisible());
    EXPECT_EQ(screen.tablesArea.getY(), tablesTop);
}

TEST(KitCaptureScreen, AuditionPlaysARowLiveAndReleasesItOnce)
{
    KitCaptureScreen kit;
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    // Auditioning plays through the live session, so the test waits until it has reached that
    // state.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen.session.getState() == HostedPluginSession::State::live; }));

    // 200 is past the highest controller value of 127. The row is refused with a message and no
    // note starts; -1 stands for no note.
    screen.audition(row("Hat", 46, 200));
    EXPECT_EQ(screen.statusLabel.getText(), "CC values must be Off or between 0 and 127.");
    EXPECT_EQ(screen.auditionNote, -1);

    screen.audition(row("Kick", 36));
    EXPECT_EQ(screen.statusLabel.getText(), "Auditioning MIDI note 36 at velocity 100.");
    EXPECT_EQ(screen.auditionNote, 36);
    // Comes while note 36 is still held, so the new note takes its place without a wait.
    screen.audition(row("Hat", 46, 90));
    EXPECT_EQ(screen.statusLabel.getText(), "Auditioning MIDI note 46 at velocity 100, CC4 = 90.");
    EXPECT_EQ(screen.auditionNote, 46);
    // Nothing stops this note from outside; it is released by itself.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return screen.auditionNote == -1; }, 20s));

    // The audition channel follows the configuration.
    auto configuration = screen.collectConfiguration();
    configuration.settings.midiChannel = 10;
    screen.applyConfiguration(configuration);
    screen.audition(row("Kick", 36));
    EXPECT_EQ(screen.auditionChannel, 10);
    // Another operation ends it at once.
    kit.applyRows({row("Kick", 36)});
    screen.startDetection();
    // Checked straight after the call, without pumping, so the release happens inside
    // startDetection.
    EXPECT_EQ(screen.auditionNote, -1);
    kit.waitUntilIdle();
}

TEST(KitCaptureScreen, TheDividersSetTheColumnSharesAndTheEditorModeAddsAColumn)
{
    KitCaptureScreen kit;
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    // Two columns have one divider of 12 pixels between them.
    const int usable = screen.tablesArea.getWidth() - 12;
    // 44 % of 1250 pixels is exactly 550, so the table stops growing above that usable width.
    EXPECT_EQ(screen.noteTable.getWidth(), std::min(usable * 44 / 100, 550));
    EXPECT_FALSE(screen.outputsDivider.isVisible());

    // The outputs divider does nothing in two columns; the notes divider records the split.
    screen.outputsDividerDragged(700);
    // The stored share keeps its default, although the drag asked for position 700.
    EXPECT_EQ(screen.columnFractions[0], 0.25);
    auto& divider = screen.notesDivider;
    test::dragFrom(divider, divider.getLocalBounds().getCentre(),
                   divider.getLocalBounds().getCentre() + juce::Point{-100, 0});
    ASSERT_TRUE(screen.notesWidthSetByUser);
    // The split is stored as a share and not in pixels, which is why the table follows the window
    // when it is resized below.
    const double fraction = *screen.notesWidthFraction;
    EXPECT_NEAR(fraction * usable, screen.noteTable.getWidth(), 1.0);
    kit.shown->window().setSize(1200, 800);
    test::pumpMessagesFor(50ms);
    // One pixel of tolerance covers the rounding from a share to whole pixels.
    EXPECT_NEAR(fraction * (screen.tablesArea.getWidth() - 12), screen.noteTable.getWidth(), 1.0);

    // In the capture panel: three columns, 25 % / 50 % / 25 %.
    screen.pluginViewChooser.setSelectedId(2, juce::sendNotificationSync);
    ASSERT_TRUE(screen.editorInPanel);
    EXPECT_TRUE(screen.embeddedEditor.isVisible());
    EXPECT_TRUE(screen.outputsDivider.isVisible());
    const auto widths = bulklayout::threeColumnWidths(screen.tablesArea.getWidth(), 0.25, 0.25);
    EXPECT_EQ(screen.noteTable.getWidth(), widths.notes);
    EXPECT_EQ(screen.embeddedEditor.getWidth(), widths.editor);
    // Three columns have two dividers, 24 pixels together. The outer columns have equal shares, so
    // the notes width is taken off twice.
    EXPECT_EQ(widths.editor, screen.tablesArea.getWidth() - 24 - 2 * widths.notes);
    test::writeSnapshot(kit.shown->window(), "kit-capture-screen-editor-in-panel");

    // A mode change while busy snaps back.
    kit.applyRows({row("Kick", 36)});
    // Detection makes the screen busy, so the next mode change must be refused.
    screen.startDetection();
    screen.pluginViewChooser.setSelectedId(1, juce::sendNotificationSync);
    // Both the chooser and the layout must stay, or the control would show a mode that is not in
    // use.
    EXPECT_EQ(screen.pluginViewChooser.getSelectedId(), 2);
    EXPECT_TRUE(screen.editorInPanel);
    kit.waitUntilIdle();
}

TEST(KitCaptureScreen, AnExceptionFromTheCloseCallbackStaysInsideTheClick)
{
    KitCaptureScreen kit;
    ASSERT_TRUE(kit.waitUntilLoaded());
    // Replaces the fixture's counting callback with one that throws.
    kit.screen->onClose = [] { throw std::runtime_error("The kit editor could not be shown."); };
    EXPECT_NO_THROW(click(kit.screen->backButton));
    EXPECT_TRUE(kit.screen->isShowing());
}

TEST(KitCaptureLayout, ColumnWidthRules)
{
    // One 12 pixel divider comes off first: 1000 - 12 = 988, and 44 % of that is 434.72, cut to
    // 434. If table B needs 700, then 988 - 700 = 288 remain for table A. The share 0.05 gives 49
    // pixels and is raised to 220. A user's share of 0.5 gives 500 of 1000 even though both tables
    // ask for 600. At 212 pixels two columns of 220 cannot fit, so each gets half of 200.
    struct TwoColumns
    {
        const char* what;
        int contentWidth;
        std::optional<double> fraction;
        int minimumA, minimumB;
        int expected;
    } twoColumns[] = {
        {"44 % of the usable width", 1000, {}, 100, 100, 434},   {"at most 550", 2000, {}, 100, 100, 550},
        {"at least table A's minimum", 1000, {}, 600, 100, 600}, {"table B keeps its minimum", 1000, {}, 100, 700, 288},
        {"each side at least 220", 1000, 0.05, 100, 100, 220},   {"a user fraction", 1012, 0.5, 600, 600, 500},
        {"narrow: half the width", 212, {}, 100, 100, 100},
    };
    for (const auto& c : twoColumns)
        EXPECT_EQ(bulklayout::twoColumnNotesWidth(c.contentWidth, c.fraction, c.minimumA, c.minimumB), c.expected)
            << c.what;

    // 1024 less two dividers of 12 leaves 1000 pixels to share out.
    auto three = bulklayout::threeColumnWidths(1024, 0.25, 0.25);
    EXPECT_EQ(three.notes, 250);
    EXPECT_EQ(three.editor, 500);
    EXPECT_EQ(three.outputs, 250);
    // Shares that leave the editor less than its minimum are scaled down.
    three = bulklayout::threeColumnWidths(1024, 0.6, 0.3);
    // The shares ask for 600 and 300, which would leave the editor 100. It gets its minimum of
    // 220, and the outer columns divide the other 780.
    EXPECT_EQ(three.editor, 220);
    EXPECT_EQ(three.notes + three.outputs, 1000 - 220);
    // Each outer column keeps 220, which leaves 340 of the 780. They wanted 380 and 80 above that
    // minimum, 460 together, so notes gains about 281 and outputs ends at 279.
    EXPECT_EQ(three.notes, 501); // 220 + 380 x 340 / 460, rounded

    struct Panel
    {
        // Pairs such as 660 and 659 sit on both sides of a step: one pixel less raises the height
        // from 184 to 222. The narrower the panel, the taller it becomes.
        int contentWidth, height;
    } panels[] = {{660, 184}, {659, 222}, {560, 222}, {559, 240}, {379, 278}, {316, 278}, {315, 316}};
    for (const auto& p : panels)
        EXPECT_EQ(bulklayout::discoveryPanelHeight(p.contentWidth), p.height) << p.contentWidth;

    // Divider drags: limited to the minimum share, and to what the other columns leave.
    auto drag = bulklayout::notesDividerDrag(12 + 100, 12, 1012, false, 0);
    // The pointer is 100 pixels into the tables, below the minimum, so 220 of the 1000 usable
    // pixels are recorded.
    EXPECT_EQ(drag.twoColumnNotes, 220 / 1000.0);
    drag = bulklayout::notesDividerDrag(12 + 400, 12, 1024, true, 300);
    EXPECT_EQ(drag.notes, 400 / 1000.0);
    // The other column's current width is recorded as a share too, so dragging one divider leaves
    // it as it was.
    EXPECT_EQ(drag.outputs, 300 / 1000.0);
    drag = bulklayout::notesDividerDrag(12 + 900, 12, 1024, true, 300);
    // The drag asks for 900, but the editor's 220 and the outputs' 300 are reserved, which leaves
    // 480.
    EXPECT_EQ(drag.notes, (1000 - 220 - 300) / 1000.0);
    // With two columns this divider has no meaning, so no share comes back.
    EXPECT_FALSE(bulklayout::outputsDividerDrag(500, 12, 1024, false, 300).outputs.has_value());
    // The position is built from the right edge: 350 pixels remain for the outputs once the
    // divider's own 12 are taken off.
    drag = bulklayout::outputsDividerDrag(12 + 1024 - 12 - 350, 12, 1024, true, 250);
    EXPECT_EQ(drag.outputs, 350 / 1000.0);
    EXPECT_EQ(drag.notes, 250 / 1000.0);
    // A narrow screen: the minimum is a third of what there is.
    drag = bulklayout::notesDividerDrag(12, 12, 324, true, 100);
    // 324 - 24 = 300 usable pixels cannot hold three columns of 220, so the minimum drops to 100.
    // The pointer at the far left asks for 0 and gets that.
    EXPECT_EQ(drag.notes, 100 / 300.0);
}

TEST(KitCaptureLayout, TheActionRowAndTheStatusLine)
{
    KitCaptureScreen kit(1000, 800);
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    // The right edge of the content, inside the 12 pixel margin; the action buttons line up
    // against it.
    const int right = screen.getWidth() - 12;
    EXPECT_EQ(screen.startButton.getWidth(), 172);
    EXPECT_EQ(screen.startButton.getRight(), right);
    // 976 - 172 - 12 = 792 pixels: no scrolling, the row is 30 high.
    EXPECT_EQ(screen.actionViewport.getHeight(), 30);
    EXPECT_EQ(screen.actionPanel.getWidth(), screen.actionViewport.getWidth());
    EXPECT_GE(screen.statusLabel.getHeight(), 42);

    kit.applyRows({row("Kick", 36)});
    screen.startDetection();
    ASSERT_TRUE(screen.cancelButton.isVisible());
    EXPECT_EQ(screen.cancelButton.getWidth(), 124);
    EXPECT_EQ(screen.cancelButton.getRight(), right);
    EXPECT_EQ(screen.startButton.getWidth(), 172);
    // Cancel takes the right end, and Start moves left by its 124 pixels and a gap of 8. Together
    // they fill 124 + 8 + 172 = 304.
    EXPECT_EQ(screen.startButton.getRight(), right - 124 - 8);
    // 976 - 304 - 12 = 660 pixels: still no scrolling.
    EXPECT_EQ(screen.actionViewport.getWidth(), 660);
    kit.waitUntilIdle();

    kit.shown->window().setSize(800, 800);
    test::pumpMessagesFor(50ms);
    // At most 800 - 24 - 172 - 12 = 592 pixels are left, too few for the panel.
    EXPECT_LT(screen.actionViewport.getWidth(), 650);
    // The panel stops shrinking at 650 and scrolls inside the viewport instead.
    EXPECT_EQ(screen.actionPanel.getWidth(), 650);
    // The scroll bar gets height of its own, so it does not cover the row of controls.
    EXPECT_EQ(screen.actionViewport.getHeight(), 30 + screen.actionViewport.getScrollBarThickness());

    // 40 times 16 characters make 640, enough to wrap over several lines.
    const auto longText = juce::String::repeatedString("A long problem. ", 40);
    screen.setStatus(longText);
    EXPECT_EQ(screen.statusLabel.getHeight(),
              capturetable::wrappedLabelHeight(screen.statusLabel, screen.statusLabel.getWidth(), 42));
    // Without this the comparison above could pass on the minimum of 42 alone, with no wrapping
    // tested.
    EXPECT_GT(screen.statusLabel.getHeight(), 42);
}

// Cancel takes Start's place under the pointer: the second click of a double click
// on Start lands on it and is no cancel; a click on Cancel later cancels the run.
TEST(KitCaptureScreen, ADoubleClickOnStartStartsTheRunWithoutCancellingIt)
{
    // The run's first note waits at the gate until the clicks are done.
    test::GatedInstrument instrument;
    KitCaptureScreen kit;
    // Open before the screen goes, whatever failed: its teardown waits for a held block.
    const test::OnExit openGate([&] { instrument.gate.open(); });
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    auto configuration = screen.collectConfiguration();
    captureTheFirstBusOnly(configuration.mapping, "kick-in");
    configuration.instruments = {row("Kick", 36)};
    screen.applyConfiguration(configuration);

    // Taken before the run, because Start moves 132 pixels to the left once Cancel appears.
    const auto start = screen.startButton.getBounds();
    // 20 pixels inside Start's right edge, which is within the 124 pixels Cancel will cover.
    const juce::Point<int> where(start.getRight() - 20, start.getCentreY());
    // Sent to the screen at a fixed point and not to the Start button, so the second click reaches
    // whatever is there by then.
    test::doubleClickAt(screen, where);
    test::pumpMessagesFor(50ms);
    ASSERT_TRUE(screen.cancelButton.isVisible());
    EXPECT_EQ(screen.getComponentAt(where), &screen.cancelButton) << "the second click landed on Cancel";
    EXPECT_TRUE(screen.captureRunner->isRunning()) << screen.statusLabel.getText();
    // The run is still held at the gate, so a cancel by the second click would show here.
    EXPECT_FALSE(screen.cancelRequested);
    EXPECT_EQ(screen.cancelButton.getButtonText(), "Cancel");

    test::clickAt(screen, where);
    EXPECT_TRUE(screen.cancelRequested);
    // The held block has to be let through before the cancelled run can end.
    instrument.gate.open();
    ASSERT_TRUE(kit.waitUntilIdle(60s));
    EXPECT_EQ(screen.statusLabel.getText(), "Cancelled. 0 completed sounds remain in the kit.");
    EXPECT_TRUE(kit.addedSounds.empty());
}

// A run from the screen: the shared mapping's second sound carries the group so far,
// both under the run's own group identifier; Start does nothing while detection runs.
TEST(KitCaptureScreen, ARunHandsEachSoundWithItsSharedGroupToTheKit)
{
    // The detection, then the run, wait at the gate while the test looks at them.
    test::GatedInstrument instrument;
    KitCaptureScreen kit;
    // Open before the screen goes, whatever failed: its teardown waits for a held block.
    const test::OnExit openGate([&] { instrument.gate.open(); });
    ASSERT_TRUE(kit.waitUntilLoaded());
    auto& screen = *kit.screen;
    auto configuration = screen.collectConfiguration();
    captureTheFirstBusOnly(configuration.mapping, "cymbals-hihat");
    // Velocities run from 127 down to this one, so each sound takes two and the run stays short.
    configuration.settings.lowestVelocity = 126;
    configuration.settings.noteLengthSeconds = 0.05;
    configuration.settings.maximumCaptureSeconds = 5.0;
    // The two Hat rows share note, mapping and group and differ in their controller value, 0 and
    // 127.
    configuration.instruments = {row("Kick", 36), row("Hat", 46, 0, "Open", "g", "Hat"),
                                 row("Hat", 46, 127, "Open", "g", "Hat")};
    screen.applyConfiguration(configuration);

    screen.startDetection();
    // Detection is waiting at the gate, so this click comes while the screen is busy.
    click(screen.startButton);
    EXPECT_FALSE(screen.captureRunner->isRunning());
    // An ignored click is no attempt, so no hint may appear because of it.
    EXPECT_FALSE(screen.captureAttempted);
    instrument.gate.open();
    ASSERT_TRUE(kit.waitUntilIdle());

    // Closed again after detection, so the run stops at its first note and its status can be read.
    instrument.gate.close();
    click(screen.startButton);
    ASSERT_TRUE(screen.captureRunner->isRunning()) << screen.statusLabel.getText();
    EXPECT_FALSE(screen.captureAttempted);
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return screen.statusLabel.getText().contains("(1 / 3) - note 36, "); }));
    instrument.gate.open();
    ASSERT_TRUE(kit.waitUntilIdle(60s));
    EXPECT_EQ(screen.statusLabel.getText(), "Finished: 3 sounds added to the kit.");
    EXPECT_DOUBLE_EQ(screen.progress, 1.0);
    // Asserted rather than expected, since the lines below index into these lists.
    ASSERT_EQ(kit.addedSounds.size(), 3u);
    ASSERT_EQ(kit.addedRows.size(), 3u);
    // Kick belongs to no group. For Hat the group includes the sound just captured, so it holds
    // one entry and then two.
    EXPECT_TRUE(kit.addedGroups[0].empty());
    ASSERT_EQ(kit.addedGroups[1].size(), 1u);
    ASSERT_EQ(kit.addedGroups[2].size(), 2u);
    // The group keeps capture order: index 0 is the sound delivered second in the run, the Hat at
    // controller value 0.
    EXPECT_EQ(kit.addedGroups[2][0].soundFile, kit.addedSounds[1]);
    EXPECT_EQ(kit.addedGroups[2][0].controllerValue, 0);
    EXPECT_EQ(kit.addedGroups[2][1].soundFile, kit.addedSounds[2]);
    EXPECT_EQ(kit.addedGroups[2][1].controllerValue, 127);
    EXPECT_EQ(kit.addedRows[1].mappingGroup, kit.addedRows[2].mappingGroup);
    // The identifier written in the rows is not passed on; the run puts its own in its place.
    EXPECT_NE(kit.addedRows[1].mappingGroup, "g");
    ASSERT_NE(screen.summaryBox.getWindow(), nullptr);
    EXPECT_EQ(screen.summaryBox.getWindow()->getName(), "Bulk capture complete");
    screen.summaryBox.close();
}

// Runs Kick and Snare at velocities 127 to 124 and waits for the summary.
bool runTwoSounds(KitCaptureScreen& kit)
{
    // Expects a loaded plug-in, because the mapping needs its buses.
    auto& screen = *kit.screen;
    auto configuration = screen.collectConfiguration();
    captureTheFirstBusOnly(configuration.mapping, "kick-in");
    // Four velocities for each of two sounds make the 8 takes that the clipping message counts.
    configuration.settings.lowestVelocity = 124;
    configuration.settings.noteLengthSeconds = 0.05;
    configuration.settings.maximumCaptureSeconds = 2.0;
    configuration.instruments = {row("Kick", 36), row("Snare", 38)};
    screen.applyConfiguration(configuration);

    click(screen.startButton); // a broken instrument may end the run within the click
    // The summary can open after the run has ended, so it is awaited separately. False means one
    // of the two waits timed out.
    return kit.waitUntilIdle(60s) && test::pumpMessagesUntil([&] { return screen.summaryBox.getWindow() != nullptr; });
}

// A loud instrument's summary counts its clipped takes; garbage stops the run before the kit.
TEST(KitCaptureScreen, TheSummarySaysWhatALoudOrBrokenInstrumentDid)
{
    {
        ::setenv("KOVANI_TEST_INSTRUMENT", "gain=4", 1);
        KitCaptureScreen kit;
        // The result is kept and asserted after the variable is unset, so a failed load does not
        // pass the setting on to later tests.
        const bool loaded = kit.waitUntilLoaded();
        ::unsetenv("KOVANI_TEST_INSTRUMENT");
        ASSERT_TRUE(loaded);
        auto& screen = *kit.screen;
        ASSERT_TRUE(runTwoSounds(kit));
        EXPECT_EQ(screen.statusLabel.getText(), "Finished: 2 sounds added to the kit.");
        test::writeSnapshot(*screen.summaryBox.getWindow(), "kit-capture-clipped-summary");
        EXPECT_EQ(screen.summaryBox.getWindow()->getName(), "Bulk capture complete");
        // The clipping note is the last paragraph, so the text before it does not matter here.
        EXPECT_TRUE(screen.summaryBox.getMessage().endsWith(
            "\n\n8 of 8 takes reached full scale and were clipped. Lower the plug-in's output level and capture "
            "again to keep the peaks."))
            << screen.summaryBox.getMessage();
        screen.summaryBox.close();
    }

    ::setenv("KOVANI_TEST_INSTRUMENT", "output=absurd", 1);
    // The first screen ended with its block, so this instrument loads with the new setting and
    // without the old one.
    KitCaptureScreen kit;
    const bool loaded = kit.waitUntilLoaded();
    ::unsetenv("KOVANI_TEST_INSTRUMENT");
    ASSERT_TRUE(loaded);
    auto& screen = *kit.screen;
    ASSERT_TRUE(runTwoSounds(kit));
    // The refusal names sound, velocity, pass and output, enough to find the take that went wrong.
    const juce::String refused = "The sound \"Kick\" was not added to the kit. The plug-in produced invalid audio at "
                                 "velocity 127, pass 1: output \"Main\" contains values more than 100 times full "
                                 "scale.";
    EXPECT_EQ(screen.statusLabel.getText(), "Stopped after 0 completed sounds.\n" + refused);
    test::writeSnapshot(*kit.shown->window().getContentComponent(), "kit-capture-invalid-audio");
    test::writeSnapshot(*screen.summaryBox.getWindow(), "kit-capture-invalid-audio-summary");
    EXPECT_EQ(screen.summaryBox.getWindow()->getName(), "Bulk capture stopped");
    EXPECT_TRUE(screen.summaryBox.getMessage().contains(refused)) << screen.summaryBox.getMessage();
    // The audio is refused before the callback, so nothing was handed to the kit.
    EXPECT_TRUE(kit.addedSounds.empty());
    // No folder may remain beside the kit file after a refused sound. The search covers the kit's
    // own folder without going deeper.
    EXPECT_EQ(kit.kitFile.getParentDirectory().findChildFiles(juce::File::findDirectories, false, "*").size(), 0);
    screen.summaryBox.close();
}
