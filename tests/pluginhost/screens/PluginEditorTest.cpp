/*
 * Exercises showing a plug-in's editor in two ways, embedded in a scrolling area and in a window
 * of its own, against a test instrument whose switches make it lack an editor or fail to open one.
 * The GUI tests create an instrument, hand it by reference to a view, pump messages where native
 * state matters, then check the view's editor pointer, sizes and fallback text. The views don't
 * own the instrument, so each test has to close or destroy the view's editor before the instrument
 * goes away. The two sizing tests need no plug-in: they call the pure size calculations with fixed
 * numbers.
 */
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "TestInstrumentEditor.h"
#include "fixtures/instrument/TestInstrumentLoader.h"
#include "pluginhost/screens/EmbeddedPluginEditor.h"
#include "pluginhost/screens/PluginEditorWindow.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
// Returns null after recording a test failure if creation fails, so callers check the pointer
// before they dereference it. EXPECT is used because gtest's ASSERT macros return without a value
// and don't compile in a function that returns one.
std::unique_ptr<juce::AudioPluginInstance> loadInstrument(const juce::String& switches = {})
{
    juce::String error;
    auto instance = test::createTestInstrument(switches, 48000.0, 256, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}
} // namespace

TEST(PluginEditor, TheInstrumentsEditorOpensEmbeddedThenInItsOwnWindow)
{
    // Declared before the views so that it is destroyed after them, even when an ASSERT leaves the
    // test early.
    auto instrument = loadInstrument();
    ASSERT_NE(instrument, nullptr);
    EmbeddedPluginEditor embedded;
    test::ShownComponent shown(embedded, 300, 150);
    EXPECT_EQ(embedded.getEmptyStateLabel().getText(), "Select a plug-in to open its editor.");

    embedded.openEditor(*instrument);
    ASSERT_NE(embedded.getEditor(), nullptr);
    auto* editor = embedded.getEditor();
    embedded.openEditor(*instrument); // the same plug-in again changes nothing
    EXPECT_EQ(embedded.getEditor(), editor);
    EXPECT_FALSE(embedded.getEmptyStateLabel().isVisible());
    auto* host = embedded.getNativeHost();
    ASSERT_NE(host, nullptr);
    test::pumpMessagesFor(200ms);
    // The 400 x 200 editor in a 300 x 150 area: the native view covers only the visible part.
    EXPECT_TRUE(host->isOnDesktop());
    EXPECT_TRUE(host->isVisible());
    EXPECT_LE(host->getWidth(), 300);
    EXPECT_LE(host->getHeight(), 150);
    // Within the scroll range: a 400 x 200 editor in at most 300 x 150 leaves at least 100 x 50 to
    // scroll, so the position isn't clamped and the editor lands at exactly (-60, -20).
    embedded.getViewport().setViewPosition(60, 20);
    test::pumpMessagesFor(100ms);
    EXPECT_EQ(editor->getPosition(), juce::Point<int>(-60, -20));
    test::writeSnapshot(shown.window(), "plugin-editor-embedded");

    // Another form of the same plug-in's editor is refused while this one is open.
    PluginEditorWindow window;
    window.show(*instrument);
    ASSERT_NE(window.getWindow(), nullptr);
    EXPECT_EQ(window.getWindow()->editor.getEmptyStateLabel().getText(),
              "This plug-in's editor is already open elsewhere.");
    window.close();

    // Has to come before the next show: the window gets the real editor only once the embedded
    // view has given it up.
    embedded.closeEditor();
    EXPECT_EQ(embedded.getEmptyStateLabel().getText(), "Select a plug-in to open its editor.");
    window.show(*instrument);
    // Kept to compare with the window after hiding and showing it again, which tells reuse from a
    // new window.
    auto* floating = window.getWindow();
    ASSERT_NE(floating, nullptr);
    ASSERT_NE(floating->editor.getEditor(), nullptr);
    EXPECT_EQ(floating->getName(), "KovaniTestInstrument");
    EXPECT_EQ(floating->editor.getWidth(), 400);
    EXPECT_EQ(floating->editor.getHeight(), 200);
    test::pumpMessagesFor(200ms);
    test::writeSnapshot(*floating, "plugin-editor-window");

    // The close button hides the window; showing the plug-in again brings the same one back.
    floating->closeButtonPressed();
    EXPECT_FALSE(floating->isVisible());
    window.show(*instrument);
    EXPECT_EQ(window.getWindow(), floating);
    EXPECT_TRUE(floating->isVisible());
    window.close();
}

TEST(PluginEditor, PlugInsWithoutAWorkingEditorLeaveATextAndTheScreenWorking)
{
    struct Case
    {
        const char* switches;
        const char* text;
    } cases[] = {
        {"no-editor",
         "This plug-in does not provide an editor.\nYou can still sample it using the note and capture controls."},
        {"null-editor", "The plug-in could not open its editor."},
        {"fail-editor", "The plug-in could not open its editor."},
    };
    // One view serves all the cases, so each later case also checks that the previous failure left
    // it usable.
    EmbeddedPluginEditor embedded;
    test::ShownComponent shown(embedded, 400, 200);
    for (const auto& c : cases)
    {
        auto instrument = loadInstrument(c.switches);
        ASSERT_NE(instrument, nullptr) << c.switches;
        embedded.openEditor(*instrument);
        EXPECT_EQ(embedded.getEditor(), nullptr) << c.switches;
        EXPECT_EQ(embedded.getEmptyStateLabel().getText(), c.text) << c.switches;
        EXPECT_TRUE(embedded.getEmptyStateLabel().isVisible());
        if (juce::String(c.switches) == "null-editor")
            test::writeSnapshot(shown.window(), "plugin-editor-refused");
        // The view outlives this iteration's instrument, so it must let go of it here.
        embedded.closeEditor();

        // The floating window shows the text at 640 x 360 at most.
        PluginEditorWindow window;
        auto again = loadInstrument(c.switches);
        window.show(*again);
        ASSERT_NE(window.getWindow(), nullptr);
        EXPECT_EQ(window.getWindow()->editor.getEmptyStateLabel().getText(), c.text);
        EXPECT_LE(window.getWindow()->editor.getWidth(), 640);
        // Needed before the scope ends: again is declared after window and so is destroyed first.
        window.close();
    }
}

TEST(PluginEditor, WindowSizeFollowsTheEditorWithinTheScreen)
{
    // The area is 1360 x 795. A 100 x 100 editor is raised to 240 x 180, one of 3000 x 2000 is cut
    // to the full width but to a height 40 below the area's, and no size at all gives 640 x 360.
    const juce::Rectangle<int> area(0, 0, 1440 - 80, 875 - 80);
    EXPECT_EQ(PluginEditorWindow::windowSizeFor(juce::Point<int>(100, 100), area), juce::Point<int>(240, 180));
    EXPECT_EQ(PluginEditorWindow::windowSizeFor(juce::Point<int>(3000, 2000), area), juce::Point<int>(1360, 755));
    EXPECT_EQ(PluginEditorWindow::windowSizeFor(std::nullopt, area), juce::Point<int>(640, 360));
}

TEST(PluginEditor, FittingReservesScrollBarsOnlyWhereTheEditorNeedsThem)
{
    // A fixed aspect ratio of 2 in a wide, low viewport: the height fills it.
    const auto ratio = [](int w, int h)
    {
        // The width limits the size here: 300 x 200 gives 300 x 150. For 1000 x 200 the test fails
        // and the height decides, giving 400 x 200. The max keeps a side from reaching 0, as 1 / 2
        // would.
        if (w <= h * 2)
            return juce::Point<int>(w, std::max(1, w / 2));
        return juce::Point<int>(std::max(1, h * 2), h);
    };
    EXPECT_EQ(fitEditorToViewport(1000, 200, 8, ratio), juce::Point<int>(400, 200));
    // A minimum of 500 x 300 in 400 x 400: the second pass reserves the horizontal bar.
    const auto minimum = [](int w, int h) { return juce::Point<int>(std::max(w, 500), std::max(h, 300)); };
    // Asked for 400 x 400, the callback answers 500 x 400, which is too wide; with 8 taken off the
    // height for the bar, it answers 500 x 392.
    EXPECT_EQ(fitEditorToViewport(400, 400, 8, minimum), juce::Point<int>(500, 392));
    // 500 x 500 minimum in 400 x 400: both bars, the third pass reserves both.
    const auto big = [](int w, int h) { return juce::Point<int>(std::max(w, 500), std::max(h, 500)); };
    // The callback answers 500 x 500 for 400 x 400 and for 392 x 392 alike, so reserving the bars
    // doesn't change the result.
    EXPECT_EQ(fitEditorToViewport(400, 400, 8, big), juce::Point<int>(500, 500));
    // An editor that accepts any size fills the viewport and no bar is reserved.
    EXPECT_EQ(fitEditorToViewport(400, 400, 8, [](int w, int h) { return juce::Point<int>(w, h); }),
              juce::Point<int>(400, 400));
}

TEST(PluginEditor, APadClickSendsItsNoteOnTheInstrumentsOutput)
{
    test::TestInstrumentProcessor instrument;
    instrument.prepareToPlay(48000.0, 256);
    // The test owns the editor, while the processor keeps track of it as its active editor. Being
    // declared later, the editor is destroyed before the processor it refers to.
    std::unique_ptr<juce::AudioProcessorEditor> editor(instrument.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    test::ShownComponent shown(*editor, test::TestInstrumentEditor::width, test::TestInstrumentEditor::height);
    test::clickAt(*editor, {150, 100}); // the second pad
    juce::AudioBuffer<float> buffer(instrument.getTotalNumOutputChannels(), 256);
    // Starts empty, so the event found after processBlock was added by the instrument.
    juce::MidiBuffer midi;
    instrument.processBlock(buffer, midi);
    // An ASSERT, because reading the first event of an empty buffer below would be invalid.
    ASSERT_EQ(midi.getNumEvents(), 1);
    const auto message = (*midi.begin()).getMessage();
    EXPECT_TRUE(message.isNoteOn());
    EXPECT_EQ(message.getNoteNumber(), test::TestInstrumentProcessor::firstPadNote + 1);
    // Clears the processor's record of its active editor before the unique_ptr deletes it; JUCE
    // expects this call ahead of the editor's destruction.
    instrument.editorBeingDeleted(editor.get());
}
