/*
 * Checks that rows and headers kept across a rebuild are indistinguishable from new ones, and that
 * new rows start with the right items, texts and colours. The main test applies a chain of edits
 * to one table; after each it turns the table into lines of text, compares them with those of a
 * table built from nothing, and then operates the shown rows. The edits build on each other, so
 * their order matters. A separate test without the fixture counts how often an articulation
 * chooser builds its text box as its look-and-feel changes.
 */
#include "SoundTableFixture.h"

#include "kitdocument/DeviceTriggers.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/UserInput.h"
#include "style/StudioPalette.h"

#include <functional>
#include <set>

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
using SoundTable = test::SoundTableFixture;

// Gives one character per component in the order passed, "!" for marked and "." for unmarked, so a
// failed comparison shows which control differs: "..!." means only the third is marked.
juce::String marks(std::initializer_list<const juce::Component*> components)
{
    juce::String text;
    for (const auto* component : components)
        text << (test::isMarked(*component) ? "!" : ".");
    return text;
}

// A name field is outlined in the error colour exactly while it is marked.
juce::String outlined(const juce::Label& label)
{
    // The outline's colour and the mark are set separately, so each description records whether
    // the two agree.
    const bool red = label.findColour(juce::Label::outlineColourId) == StudioPalette::errorText;
    return red == test::isMarked(label) ? "outline follows mark" : "OUTLINE DIFFERS FROM MARK";
}

// Everything a row or a header shows and answers to, one line each.
std::vector<juce::String> describe(const BulkCaptureNoteTable& table)
{
    // Plain text lets two tables be compared with one equality check, and a failure prints the
    // line that differs. Rows come first, then headers, both in the table's own order.
    std::vector<juce::String> lines;
    for (const auto& owned : table.rows)
    {
        auto& r = *owned;
        auto& value = r.controllerControl;
        lines.push_back(
            juce::StringArray{juce::String(r.index),
                              juce::String(r.grip.row),
                              r.grip.getComponentID(),
                              r.enabledToggle.getComponentID(),
                              r.nameLabel.getComponentID(),
                              r.articulationChooser.getComponentID(),
                              r.enabledToggle.getToggleState() ? "on" : "off",
                              r.nameLabel.getText(),
                              r.nameLabel.getName(),
                              r.nameLabel.placeholder,
                              r.nameLabel.getTooltip(),
                              juce::String(r.articulationChooser.getNumItems()),
                              r.articulationChooser.getText(),
                              r.articulationChooser.isVisible() ? "chooser" : "-",
                              r.articulationChooser.getTooltip(),
                              juce::String(r.noteControl.getValue()),
                              value.getValue() ? juce::String(*value.getValue()) : "Off",
                              juce::String(value.getStep()),
                              value.getValueButton().getTooltip(),
                              r.enabledToggle.getTooltip(),
                              marks({&r.enabledToggle, &r.nameLabel, &r.articulationChooser, &value.getValueButton()}),
                              outlined(r.nameLabel),
                              r.inGroup ? "grouped" : "own",
                              r.isVisible() ? r.getBounds().toString() : "hidden",
                              r.isEnabled() ? "enabled" : "disabled"}
                .joinIntoString(" | "));
    }
    for (const auto& owned : table.groups)
    {
        auto& g = *owned;
        juce::StringArray rowIndices;
        for (const auto k : g.rowIndices)
            rowIndices.add(juce::String(k));
        lines.push_back(juce::StringArray{
            g.identifier, rowIndices.joinIntoString(","), g.collapsed ? ">" : "v", juce::String(g.grip.row),
            g.getComponentID(), g.grip.getComponentID(), g.toggle.getComponentID(), g.nameLabel.getComponentID(),
            g.articulationChooser.getComponentID(), g.toggle.getName(), g.nameLabel.getText(),
            juce::String(g.articulationChooser.getNumItems()), g.articulationChooser.getText(),
            g.hasIssues ? "issues" : "fine", g.getTooltip(), marks({&g.nameLabel, &g.articulationChooser}),
            outlined(g.nameLabel), g.getBounds().toString()}
                            .joinIntoString(" | "));
    }
    return lines;
}

// The same list in a table built from nothing.
std::vector<juce::String> describeBuiltAnew(const BulkCaptureNoteTable& table)
{
    // Only the inputs are copied: the list, the open headers, the controller step, the editing
    // state and the size. Whatever else the two descriptions show must come from rebuild, which
    // therefore runs last.
    BulkCaptureNoteTable fresh;
    fresh.instruments = table.instruments;
    fresh.expandedGroupIds = table.expandedGroupIds;
    fresh.controllerStepSize = table.controllerStepSize;
    fresh.setEditingEnabled(table.editingEnabled);
    // The descriptions include bounds, so both tables need the same size before they are laid out.
    fresh.setBounds(table.getLocalBounds());
    fresh.rebuild();
    return describe(fresh);
}
} // namespace

// A rebuild shows the new list in the rows and headers it keeps: after a removal, a
// reorder, a regrouping rename, a moved mapping and an enable-all, each row shows and
// acts on its new sound exactly as a table built anew would.
TEST_F(SoundTable, RowsKeptByARebuildShowAndActOnTheirNewSounds)
{
    // The eight sounds cover different kinds of row: two mappings of two (Hat and Ride), an
    // unnamed sound, an articulation named "Own articulation", and sounds with and without a
    // controller value.
    show({test::row("Kick", 36), test::row("", 37), test::row("Hat", 42, 0, "Hi-hat"),
          test::row("Hat", 46, 127, "Hi-hat"), test::row("Snare", 38, 64, "Own articulation"), test::row("Tom", 45, 20),
          test::row("Ride", 51, 10, "Ride"), test::row("Ride", 53, 12, "Ride")});
    // With the hats' mapping open, the comparison covers both an open and a collapsed header.
    test::clickAt(group(0).toggle, test::centreOf(group(0).toggle));
    test::pumpMessagesFor(30ms);
    ASSERT_FALSE(group(0).collapsed);

    // Takes the generation read before the edit; reading it afterwards could miss a rebuild that
    // had already happened and wait for another until the time runs out.
    const auto waitForRebuild = [this](std::uint64_t generation)
    { return test::pumpMessagesUntil([&] { return table.rebuildGeneration != generation; }, 20s); };
    // Each edit works on the result of the one before. Kick is removed first, so index 4 in the
    // reorder is Tom: the list then reads unnamed, Hat, Hat, Snare, Tom, Ride, Ride.
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"a removal by its button",
         [&]
         {
             const auto generation = table.rebuildGeneration;
             test::clickAt(row(0).removeButton, test::centreOf(row(0).removeButton));
             ASSERT_TRUE(waitForRebuild(generation));
         }},
        {"a reorder", [&] { moveRow(table, 4, 0); }},
        {"a rename joining a mapping",
         [&]
         {
             const auto generation = table.rebuildGeneration;
             // The reorder has just changed the positions, so Tom is looked up by name instead of
             // by a fixed index.
             const auto tom =
                 static_cast<std::size_t>(std::find_if(table.instruments.begin(), table.instruments.end(),
                                                       [](const auto& sound) { return sound.name == "Tom"; }) -
                                          table.instruments.begin());
             // Giving Tom the name and articulation of the hats makes it join their mapping; the
             // regrouping follows in a later message, hence the wait.
             table.editIdentity(tom, "Hat", "Hi-hat");
             ASSERT_TRUE(waitForRebuild(generation));
         }},
        {"a mapping moved", [&] { moveGroup(table, table.groups.back()->firstRow(), 0); }},
        {"enable all",
         [&]
         {
             test::clickAt(*table.enableAllToggle, test::centreOf(*table.enableAllToggle));
             test::pumpMessagesFor(30ms);
         }},
    };
    for (const auto& [what, edit] : edits)
    {
        SCOPED_TRACE(what);
        // Rows are told apart by address: one found both before and after the edit was kept, not
        // built again.
        std::set<const BulkCaptureNoteTable::Row*> before;
        for (const auto& r : table.rows)
            before.insert(r.get());
        edit();
        test::pumpMessagesFor(20ms);

        // Compared before any control is used, so a stale text, identifier or mark left in a kept
        // row shows up here.
        EXPECT_EQ(describe(table), describeBuiltAnew(table));
        std::size_t kept = 0;
        for (const auto& r : table.rows)
            kept += before.count(r.get());
        // Without this check the test would also pass if every rebuild threw all its rows away,
        // and reuse would go untested.
        EXPECT_GT(kept, 0u) << "the rebuild built every row anew";

        // Every shown row's controls act on the row's new sound.
        for (const auto index : table.visibleRows)
        {
            auto& shownRow = row(index);
            // A copy, because the clicks below change the entry in the list; a reference would
            // follow them and compare the new note with itself.
            const auto sound = table.instruments[index];
            auto* plus = test::findButton(shownRow.noteControl, "+");
            ASSERT_NE(plus, nullptr);
            // Emptied for each row, so that the one sound expected below can only come from this
            // click.
            played.clear();
            test::clickAt(*plus, test::centreOf(*plus));
            test::pumpMessagesFor(10ms);
            EXPECT_EQ(table.instruments[index].midiNote, sound.midiNote + 1) << index;
            ASSERT_EQ(played.size(), 1u) << index;
            // The name shows that the button plays the sound now in this row and not the one the
            // row held before the edit.
            EXPECT_EQ(played[0].name, sound.name) << index;
            EXPECT_EQ(shownRow.noteControl.getValue(), sound.midiNote + 1) << index;

            // Switched over and back, so the enabled state is as before for the next edit. The
            // note step is not undone: Tom starts at 45 and stands at 46 once its row has been
            // stepped for the first time.
            test::clickAt(shownRow.enabledToggle, test::centreOf(shownRow.enabledToggle));
            test::pumpMessagesFor(10ms);
            EXPECT_EQ(table.instruments[index].enabled, !sound.enabled) << index;
            test::clickAt(shownRow.enabledToggle, test::centreOf(shownRow.enabledToggle));
            test::pumpMessagesFor(10ms);
            EXPECT_EQ(table.instruments[index].enabled, sound.enabled) << index;
        }
        // Compared again, because the clicks edit the rows in place, and that must also leave them
        // looking like newly built ones.
        EXPECT_EQ(describe(table), describeBuiltAnew(table));
    }
    // Of the eight sounds only Kick was removed; the other edits move, rename or switch sounds
    // without adding or dropping one.
    EXPECT_EQ(table.instruments.size(), 7u);
}

TEST(ArticulationChooser, BuildsItsTextBoxOnceUntilAParentBringsAnotherLook)
{
    // Counts the requests for a text box and passes each on to the base class, so the chooser
    // still gets its usual label.
    struct CountingLookAndFeel : MyLookAndFeel
    {
        juce::Label* createComboBoxTextBox(juce::ComboBox& box) override
        {
            ++textBoxes;
            return MyLookAndFeel::createComboBoxTextBox(box);
        }
        int textBoxes = 0;
    };
    // Declared outside the inner block so that both outlive the components that use them.
    CountingLookAndFeel plain, other;
    // The default look-and-feel is shared by the whole process, so it is saved here and put back
    // at the end for the tests that follow.
    auto& previous = juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel(&plain);
    {
        // Built, put in a row and the row in a table, as a new row is.
        juce::Component themed, table, row;
        ArticulationChooser chooser;
        chooser.addItem("Unmapped", 1);
        chooser.addItem("Snare", 2);
        chooser.setSelectedId(2, juce::dontSendNotification);
        row.addAndMakeVisible(chooser);
        table.addAndMakeVisible(row);
        // Neither joining the row nor joining the table changes the look in force, so the box made
        // first is still the only one.
        EXPECT_EQ(plain.textBoxes, 1);

        // A parent with another look-and-feel rebuilds it, and leaving that parent again.
        themed.setLookAndFeel(&other);
        themed.addAndMakeVisible(table);
        EXPECT_EQ(other.textBoxes, 1);
        // The new text box has to be filled again from the selection, which the change of look
        // must not lose.
        EXPECT_EQ(chooser.getText(), "Snare");
        themed.removeChildComponent(&table);
        // Out of the themed parent the chooser falls back to the default look, which builds its
        // second box; the count of 2 includes the first.
        EXPECT_EQ(plain.textBoxes, 2);
        EXPECT_EQ(chooser.getText(), "Snare");
        // Detaches the look-and-feel, so that the parent does not go on referring to it.
        themed.setLookAndFeel(nullptr);
    }
    // Restored before plain goes out of scope, or the process would be left with a default that no
    // longer exists.
    juce::LookAndFeel::setDefaultLookAndFeel(&previous);
}

// A new row takes its articulation items from the table's prepared list, its grip's pointer
// from the table, and its name colours once it joins the table: what it shows and answers to
// is as the texts, identifiers, items and colours below say.
TEST_F(SoundTable, ANewRowShowsTheStandardItemsTextsAndColours)
{
    // One row for each outcome: a standard articulation, none at all, and one that is not in the
    // device's list.
    show({test::row("Kick", 36, {}, "kick"), test::row("", 37), test::row("Tom", 45, 20, "Own articulation")});
    const auto& triggers = deviceTriggerNames();
    // The extra item is "Unmapped", which comes before the trigger names.
    const int standardCount = static_cast<int>(triggers.size()) + 1;
    struct Expected
    {
        int items;
        int selectedId;
        const char* text;
        bool nameMarked;
    };
    // Ids are one above the item's index, so id 14 for "kick" is item 13, which holds
    // triggers[12]. The unnamed row falls back to "Unmapped" with id 1 and is marked for its
    // missing name. The articulation outside the list is appended as an extra item, so its id
    // equals the number of items.
    const Expected expected[] = {{standardCount, 14, "kick", false},
                                 {standardCount, 1, "Unmapped", true},
                                 {standardCount + 1, standardCount + 1, "Own articulation", false}};
    ASSERT_EQ(table.rows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(juce::String(i).toStdString());
        auto& r = row(i);
        auto& chooser = r.articulationChooser;
        const auto& e = expected[i];
        ASSERT_EQ(chooser.getNumItems(), e.items);
        EXPECT_EQ(chooser.getItemText(0), "Unmapped");
        EXPECT_EQ(chooser.getItemId(0), 1);
        // Item 0 is taken by "Unmapped", so item k holds trigger k - 1 and has id k + 1.
        for (int k = 1; k < standardCount; ++k)
        {
            EXPECT_EQ(chooser.getItemText(k), triggers[static_cast<std::size_t>(k - 1)]);
            EXPECT_EQ(chooser.getItemId(k), k + 1);
        }
        EXPECT_EQ(chooser.getSelectedId(), e.selectedId);
        EXPECT_EQ(chooser.getText(), e.text);
        EXPECT_EQ(chooser.getName(), "Articulation");
        EXPECT_EQ(chooser.getComponentID(), "bulk-instrument-articulation-" + juce::String(i));

        EXPECT_EQ(r.grip.getComponentID(), "bulk-instrument-drag-" + juce::String(i));
        EXPECT_EQ(r.grip.getTitle(), "Move capture sound");
        EXPECT_EQ(r.grip.getTooltip(),
                  "Drag above or below a row to reorder, or onto its centre to share its mapping.");
        EXPECT_TRUE(r.grip.getMouseCursor() == juce::MouseCursor::DraggingHandCursor);
        EXPECT_EQ(r.auditionButton.getTooltip(),
                  "Play this note at velocity 100, with its optional controller value, without recording it.");
        EXPECT_EQ(r.removeButton.getTooltip(), "Remove this sound from the capture configuration.");
        EXPECT_EQ(r.nameLabel.getName(), "Instrument name");
        EXPECT_EQ(r.nameLabel.placeholder, "Enter instrument name...");

        EXPECT_EQ(test::isMarked(r.nameLabel), e.nameMarked);
        const auto background = r.findColour(juce::TextEditor::backgroundColourId);
        const auto text = r.findColour(juce::TextEditor::textColourId);
        // A missing name changes only the outline; background and text are the same for marked and
        // unmarked rows.
        const auto outline = e.nameMarked ? StudioPalette::errorText : r.findColour(juce::TextEditor::outlineColourId);
        // Each colour is checked for the resting and the editing state alike, so the field looks
        // the same while it is being typed in.
        const std::pair<int, juce::Colour> colours[] = {{juce::Label::backgroundColourId, background},
                                                        {juce::Label::backgroundWhenEditingColourId, background},
                                                        {juce::Label::textColourId, text},
                                                        {juce::Label::textWhenEditingColourId, text},
                                                        {juce::Label::outlineColourId, outline},
                                                        {juce::Label::outlineWhenEditingColourId, outline}};
        for (const auto& [id, colour] : colours)
        {
            // findColour falls back to the look-and-feel when a label has no colour of its own, so
            // this checks separately that the colour was set on the label itself.
            EXPECT_TRUE(r.nameLabel.isColourSpecified(id)) << id;
            EXPECT_EQ(r.nameLabel.findColour(id), colour) << id;
        }
    }
}
