/*
 * Works the output mapping table through its own widgets and checks that the mapping data, the
 * row's controls and the marks on other rows agree afterwards. An edit in a row is checked against
 * the mapping rules, then either stored in the table's mapping and counted as a change, or refused
 * with the widget set back. The round-robin warning depends on the assigned outputs together, so
 * an edit in one row can mark or clear another. Row references are taken after a mapping is set,
 * because a mapping with other buses builds new rows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "ScreenFixture.h"
#include "pluginhost/engine/OutputMappingRows.h"
#include "OutputMappingFixture.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;
using kovani::test::clickControl;
using kovani::test::extraOutput;
using kovani::test::instrumentMapping;
using kovani::test::MappingRow;
using kovani::test::ShownTable;
using kovani::test::typeMixerInput;

TEST(OutputMappingTable, MixerInputsTypedAndPickedThroughTheChooser)
{
    ShownTable t;
    t.table.setMapping(instrumentMapping());
    // Asserted first, as the test reaches into rows by index.
    ASSERT_EQ(t.table.rows.size(), 4u);
    auto& first = t.row(0);
    EXPECT_EQ(first.mixerInputBox.getText(), "");
    EXPECT_EQ(first.mixerInputBox.getTextWhenNothingSelected(), "Select mixer input...");
    // The label counts from one while the identifier keeps the bus index from zero, so "Bus 1" and
    // "output-bus:0" are the same bus.
    EXPECT_EQ(first.busLabel.getText(), "Bus 1");
    EXPECT_EQ(first.busIdentifierLabel.getText(), "output-bus:0");

    // The exact identifier assigns it and switches the output on.
    typeMixerInput(first, "kick-in");
    EXPECT_TRUE(t.table.mapping.outputs[0].enabled);
    EXPECT_EQ(t.table.mapping.outputs[0].mixerInput, "kick-in");
    EXPECT_TRUE(first.enabledToggle.getToggleState());
    EXPECT_EQ(first.mixerInputBox.getText(), "kick-in");
    // Remembered so that the refused text below can be shown to cause no further change report.
    const int afterAssign = t.changes;
    EXPECT_GT(afterAssign, 0);

    // The wrong letter case is an unknown text: the chooser springs back.
    typeMixerInput(first, "Kick-in");
    EXPECT_EQ(t.table.mapping.outputs[0].mixerInput, "kick-in");
    EXPECT_EQ(first.mixerInputBox.getText(), "kick-in");
    EXPECT_EQ(t.changes, afterAssign);

    // Unused in any capitalisation.
    typeMixerInput(first, "UNUSED");
    EXPECT_TRUE(t.table.mapping.outputs[0].explicitlyUnused);
    EXPECT_FALSE(t.table.mapping.outputs[0].enabled);
    // Unused is an entry of the chooser with its own id, so it is selected like a mixer input
    // although the mapping stores it as a flag.
    EXPECT_EQ(first.mixerInputBox.getSelectedId(), unusedMixerChoiceId);
    EXPECT_FALSE(first.enabledToggle.getToggleState());

    // Picked from the list.
    typeMixerInput(t.row(1), "snare-top-dyn");
    EXPECT_EQ(t.table.mapping.outputs[1].mixerInput, "snare-top-dyn");
    // Switched off silently, so that the click below is sure to turn the reference on, whatever
    // state the assignment left the toggle in.
    t.row(1).roundRobinToggle.setToggleState(false, juce::dontSendNotification);
    clickControl(t.row(1).roundRobinToggle);
    EXPECT_TRUE(t.table.mapping.outputs[1].roundRobinReference);

    // Clearing the text of an enabled output disables it and drops its reference.
    typeMixerInput(t.row(1), "");
    EXPECT_FALSE(t.table.mapping.outputs[1].enabled);
    EXPECT_EQ(t.table.mapping.outputs[1].mixerInput, "");
    EXPECT_FALSE(t.table.mapping.outputs[1].roundRobinReference);
    EXPECT_FALSE(t.row(1).enabledToggle.getToggleState());
    // Without an assigned input an output cannot be a reference, so the toggle is disabled as well
    // as cleared.
    EXPECT_FALSE(t.row(1).roundRobinToggle.isEnabled());
}

// The steps build on each other: row 3 ends up Unused, which leaves rows 0 and 2 as the only
// assigned outputs when the reference warning is checked.
TEST(OutputMappingTable, EnableToggleReferencesAndValidationMarks)
{
    ShownTable t;
    t.table.setMapping(instrumentMapping());
    auto& first = t.row(0);

    // Switching on without a known mixer input springs back and lifts the Unused mark.
    clickControl(first.enabledToggle);
    EXPECT_FALSE(first.enabledToggle.getToggleState());
    EXPECT_FALSE(t.table.mapping.outputs[0].explicitlyUnused);
    EXPECT_TRUE(first.mixerInputBox.getProperties().contains("studio.validationError"));
    // The problem is computed for this output alone, so the tooltip must name the row's own fault
    // and not one from another row.
    EXPECT_EQ(first.mixerInputBox.getTooltip(), firstOutputMappingProblem(std::vector{t.table.mapping.outputs[0]}));
    EXPECT_EQ(first.mixerInputBox.findColour(juce::ComboBox::outlineColourId), juce::Colour(0xffe27d73));

    // Off marks it Unused.
    typeMixerInput(t.row(3), "room-cymbals");
    EXPECT_TRUE(t.row(3).enabledToggle.getToggleState());
    clickControl(t.row(3).enabledToggle);
    EXPECT_TRUE(t.table.mapping.outputs[3].explicitlyUnused);
    EXPECT_EQ(t.table.mapping.outputs[3].mixerInput, "");
    EXPECT_EQ(t.row(3).mixerInputBox.getSelectedId(), unusedMixerChoiceId);

    // Two assigned outputs without a reference: both are marked and the caption warns.
    typeMixerInput(first, "kick-in");
    typeMixerInput(t.row(2), "kick-out");
    EXPECT_TRUE(t.table.getHeader().roundRobinWarning);
    for (const std::size_t i : {0u, 2u})
        EXPECT_TRUE(t.row(i).roundRobinToggle.getTooltip().startsWith(
            "Choose one or more assigned outputs in the RR ref. column."))
            << i;
    // Row 1 has no mixer input, so it cannot serve as a reference and gets no warning.
    EXPECT_FALSE(t.row(1).roundRobinToggle.getTooltip().startsWith("Choose"));
    EXPECT_FALSE(t.row(1).roundRobinToggle.isEnabled());

    // Marking one of them clears every mark.
    clickControl(t.row(2).roundRobinToggle);
    EXPECT_TRUE(t.table.mapping.outputs[2].roundRobinReference);
    EXPECT_FALSE(t.table.getHeader().roundRobinWarning);
    // One reference is enough: row 0 returns to its ordinary tooltip although it was not chosen
    // itself.
    EXPECT_TRUE(t.row(0).roundRobinToggle.getTooltip().startsWith("Use this output as a reference"));
    EXPECT_FALSE(t.row(0).roundRobinToggle.getProperties().contains("studio.validationError"));

    // A name of spaces counts as empty; the editor keeps what was typed.
    test::clickToType(first.trackNameEditor);
    // Selects the old name so that the typed spaces replace it; otherwise they would only be added
    // to a valid name.
    test::pressKey(first.trackNameEditor, juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    test::typeText(first.trackNameEditor, "   ");
    EXPECT_EQ(first.trackNameEditor.getText(), "   ");
    EXPECT_EQ(t.table.mapping.outputs[0].trackName, "");
    EXPECT_EQ(first.trackNameEditor.getTooltip(), "Bus 1 needs a Kovani track name.");
    EXPECT_EQ(first.trackNameEditor.getTextToShowWhenEmpty(), "Enter track name...");
    EXPECT_TRUE(first.trackNameEditor.getProperties().contains("studio.validationError"));
    test::typeText(first.trackNameEditor, "Kick ");
    // The editor now holds three spaces and "Kick ", and the mapping receives "Kick": spaces are
    // trimmed at both ends on the way to the mapping only.
    EXPECT_EQ(t.table.mapping.outputs[0].trackName, "Kick");
    EXPECT_FALSE(first.trackNameEditor.getProperties().contains("studio.validationError"));
    // Once the name is valid the outline must match the default look again, so the red one may not
    // linger as an override.
    EXPECT_EQ(first.trackNameEditor.findColour(juce::TextEditor::outlineColourId),
              juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::TextEditor::outlineColourId));

    // Read-only while editing is off.
    t.table.setEditingEnabled(false);
    EXPECT_FALSE(first.mixerInputBox.isEnabled());
    EXPECT_FALSE(first.roundRobinToggle.isEnabled());
    EXPECT_FALSE(first.dragGrip.isEnabled());
    t.table.setEditingEnabled(true);
    // Enabled again because row 0 still has its mixer input; the editing switch does not lift the
    // rule that a reference needs one.
    EXPECT_TRUE(first.roundRobinToggle.isEnabled());
}

TEST(OutputMappingTable, ChannelModesLevelsAndColumns)
{
    ShownTable t;
    // A name 300 pixels wide in the value font.
    juce::String wide = "W";
    // Grows the name by measuring it, so the test does not depend on how wide a letter is in the
    // font at hand.
    while (capturetable::textWidth(capturetable::valueFont(), wide) < 300.0f)
        wide << "W";
    auto mapping = instrumentMapping("test-instrument", {extraOutput(4, 6, "Surround"), extraOutput(5, 2, wide)});
    // A mode that a six-channel bus cannot use, set on purpose: setMapping must turn it back to 0,
    // as checked below.
    mapping.outputs[4].channelMode = 2;
    t.table.setMapping(mapping);
    // The name needs at least 300 pixels but the column asks for 240, so long names are capped.
    EXPECT_EQ(t.table.columns.shapes[3].preferredWidth, 240);
    t.table.setMapping(instrumentMapping());
    // The width is worked out afresh for each mapping and shrinks again once the long name is
    // gone.
    EXPECT_EQ(t.table.columns.shapes[3].preferredWidth, 77);
    t.table.setMapping(mapping);

    // Six channels: automatic, no override, the multichannel tooltip.
    auto& surround = t.row(4);
    EXPECT_EQ(t.table.mapping.outputs[4].channelMode, 0);
    EXPECT_FALSE(surround.modeOverrideBox.isEnabled());
    EXPECT_EQ(surround.modeOverrideBox.getTooltip(),
              "Multichannel buses are preserved without mono/stereo conversion.");
    EXPECT_EQ(surround.modeLabel.getText(), "Source: 6 channels\nImport: preserve all channels");

    // A stereo override chosen from the list.
    auto& main = t.row(0);
    EXPECT_EQ(main.modeLabel.getText(), "Detected: Unknown\nImport: Stereo");
    // Chooser ids lie one above the channel modes, since a combo box uses id 0 for no selection:
    // id 2 is stored as mode 1, mono.
    main.modeOverrideBox.setSelectedId(2);
    // The combo box reports its change through the message loop, so the mapping is not updated
    // until messages have run.
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(t.table.mapping.outputs[0].channelMode, 1);
    EXPECT_EQ(main.modeLabel.getText(), "Detected: Unknown\nImport: Mono (override)");
    EXPECT_EQ(t.row(1).modeLabel.getText(), "Detected: Mono\nImport: Mono"); // the mono bus

    // Levels decay by 0.65 per reading; unknown buses are ignored.
    const float expected[] = {1.0f, static_cast<float>((20.0 * std::log10(0.65) + 60.0) / 60.0), 0.8751f};
    // After a full reading, two silent ones leave peaks of 0.65 and 0.4225. The meter spreads -60
    // to 0 dB over 0 to 1: 0.65 is about -3.74 dB and shows 0.938, and 0.4225 is about -7.48 dB
    // and shows 0.875.
    const float readings[] = {1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i)
    {
        t.table.setBusLevel(0, readings[i]);
        EXPECT_NEAR(main.levelMeter.level, expected[i], 1e-3) << i;
    }
    t.table.setBusLevel(99, 1.0f);
    // 0.0005 is about -66 dB, below the meter's -60 dB floor, so it shows exactly 0 and not a
    // negative level.
    t.table.setBusLevel(1, 0.0005f);
    EXPECT_EQ(t.row(1).levelMeter.level, 0.0f);
    t.table.resetBusLevels();
    EXPECT_EQ(main.levelMeter.level, 0.0f);
    // The held peak is cleared too; otherwise the next reading would decay from the old level.
    EXPECT_EQ(main.levelPeak, 0.0f);

    // The content never gets narrower than the columns need; the header follows the rows sideways.
    EXPECT_GE(t.table.getContent().getWidth(), t.table.columns.minimumTotalWidth());
    t.table.setSize(700, 360);
    EXPECT_EQ(t.table.getContent().getWidth(), t.table.columns.narrowestTotalWidth()); // fixed columns gave way
    t.table.getViewport().setViewPosition(50, 0);
    // The header lies outside the scrolled content, so it is moved by the opposite of the view
    // position to keep captions over their columns.
    EXPECT_EQ(t.table.getHeader().getX(), -50);

    // Hiding the Enabled column removes its caption, toggle and gap.
    const int before = t.table.columns.minimumTotalWidth();
    t.table.hideEnabledColumn();
    EXPECT_EQ(t.table.columns.minimumTotalWidth(), before - 64 - 6);
    EXPECT_FALSE(main.enabledToggle.isVisible());
    t.table.setSize(1200, 360);
    test::writeSnapshot(t.table, "output-mapping-table");
}

// The plug-in identifier decides: the same one keeps scroll position and filter, another one
// resets both, even though the buses are alike.
TEST(OutputMappingTable, NewMappingsKeepOrResetTheView)
{
    ShownTable t;
    std::vector<OutputBusMapping> many;
    // Sixteen more buses after the instrument's four make 20 rows, enough to scroll at 40 pixels
    // each.
    for (int bus = 4; bus < 20; ++bus)
        many.push_back(extraOutput(bus, 2, "Extra " + juce::String(bus)));
    t.table.setMapping(instrumentMapping("one", many));
    t.table.showOnlyBuses({0, 2, 5});
    EXPECT_EQ(t.table.getContent().getHeight(), 3 * 40);
    // An empty list is a filter that lets nothing through, not the absence of one; showAllBuses is
    // what lifts it.
    t.table.showOnlyBuses({});
    EXPECT_TRUE(t.table.getEmptyFilterHint().isVisible());
    t.table.showAllBuses();
    EXPECT_FALSE(t.table.getEmptyFilterHint().isVisible());
    t.table.getViewport().setViewPosition(0, 200);

    // The same plug-in keeps the scroll position and the filter.
    t.table.showOnlyBuses({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Thirteen rows are 520 pixels high in a table of 360, so a scroll position of 120 is within
    // reach and is not clamped.
    t.table.getViewport().setViewPosition(0, 120);
    t.table.setMapping(instrumentMapping("one", many));
    EXPECT_TRUE(t.table.busFilterActive);
    EXPECT_EQ(t.table.getViewport().getViewPositionY(), 120);

    // Another plug-in scrolls to the top and switches the filter off.
    t.table.setMapping(instrumentMapping("two", many));
    EXPECT_FALSE(t.table.busFilterActive);
    EXPECT_TRUE(t.table.activeBusIndices.empty());
    EXPECT_EQ(t.table.getViewport().getViewPosition(), juce::Point<int>());
    // With the filter gone the content has its full height again, 800 pixels for 20 rows.
    EXPECT_EQ(t.table.getContent().getHeight(), 20 * 40);
}
