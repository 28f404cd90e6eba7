/*
 * Drives a sound table with simulated clicks, wheel turns, key presses and typed text, then checks
 * the list it holds, the changes it reports and the sounds it plays. Every test starts from show,
 * which fills the table, installs the counting callbacks and opens a window; row and group then
 * hand out the live controls by index. Edits land in table.instruments and raise changes, while
 * auditions are appended to played. Part of the table's work runs in posted messages, so the
 * message loop is pumped wherever an expectation depends on one. A test that sets its own onChange
 * does so after show, which would otherwise overwrite it.
 */
#include "SoundTableFixture.h"

#include "support/ComponentSearch.h"

#include <functional>
#include "support/MessageLoop.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
using SoundTable = test::SoundTableFixture;

// The validator returns a list of issues, so an empty result means that the instruments are valid.
bool noIssues(const std::vector<BulkCaptureInstrument>& list)
{
    return validateBulkCaptureInstruments(list).empty();
}
} // namespace

TEST_F(SoundTable, EditsANoteAndANameInPlace)
{
    show({test::row("Kick", 36, {}, "Kick"), test::row("Snare", 38, {}, "Snare")});

    auto* plus = test::findButton(row(0).noteControl, "+");
    // Asserted rather than expected, because the pointer is dereferenced on the next line.
    ASSERT_NE(plus, nullptr);
    test::clickAt(*plus, test::centreOf(*plus));
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(table.instruments[0].midiNote, 37);
    EXPECT_EQ(changes, 1) << "the step changed the note; its end only plays it";
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].midiNote, 37);

    test::shortClickAt(row(1).nameLabel, test::centreOf(row(1).nameLabel));
    ASSERT_NE(row(1).nameLabel.getCurrentTextEditor(), nullptr);
    // The blanks around the typed name are trimmed before it is stored, so the list and the label
    // both end up with "Rimshot".
    test::typeText(table, "  Rimshot ");
    test::pressKey(table, juce::KeyPress(juce::KeyPress::returnKey));
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(table.instruments[1].name, "Rimshot");
    EXPECT_EQ(row(1).nameLabel.getText(), "Rimshot");
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(noIssues(table.instruments));
    EXPECT_FALSE(test::isMarked(row(1).nameLabel));

    // Emptied, the name is stored and marked.
    test::shortClickAt(row(1).nameLabel, test::centreOf(row(1).nameLabel));
    // A single Backspace clears the whole name, which relies on the editor opening with its text
    // selected.
    test::pressKey(table, juce::KeyPress(juce::KeyPress::backspaceKey));
    test::pressKey(table, juce::KeyPress(juce::KeyPress::returnKey));
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(table.instruments[1].name, "");
    EXPECT_TRUE(test::isMarked(row(1).nameLabel));
    // An empty name is not refused: it counts as the third report, after the note step and the
    // first rename.
    EXPECT_EQ(changes, 3);
}

TEST_F(SoundTable, ARenameThatJoinsAMappingRegroupsOnTheNextTurnAndShowsItsHeader)
{
    // Rows 0 and 1 share a name and an articulation, which makes them one mapping with the
    // controller values 0 and 127. After twenty toms the ride lands at index 2 + 20 = 22. It
    // already has the articulation "Hi-hat", so a new name alone is enough to join it to the
    // mapping, and its 127 then collides with row 1.
    std::vector<BulkCaptureInstrument> list{test::row("Hat", 42, 0, "Hi-hat"), test::row("Hat", 46, 127, "Hi-hat")};
    for (int k = 0; k < 20; ++k)
        list.push_back(test::row("Tom " + juce::String(k + 1), 50 + k));
    list.push_back(test::row("Ride", 51, 127, "Hi-hat"));
    show(list);
    // The whole content height lies past the last valid offset; the viewport limits it, which
    // leaves the bottom rows in view.
    table.viewport->setViewPosition(0, table.content.getHeight());
    test::pumpMessagesFor(30ms);
    // Used only up to the rename: the regrouping moves this sound from index 22 to 2, so later
    // checks go through the table again.
    auto& last = row(22);
    ASSERT_TRUE(table.viewport->getViewArea().contains(last.getBounds()));

    test::shortClickAt(last.nameLabel, test::centreOf(last.nameLabel));
    test::typeText(table, "hat");
    // Read before Return is pressed, so that the rebuild set off by the rename shows up as a
    // different generation.
    const auto generation = table.rebuildGeneration;
    // Stays empty until onChange runs, so the last comparison also fails if the edit was never
    // reported.
    std::optional<std::uint64_t> generationAtChange;
    // This replaces the callback from show, so it has to keep counting the changes itself.
    table.onChange = [&]
    {
        ++changes;
        generationAtChange = table.rebuildGeneration;
    };
    test::pressKey(table, juce::KeyPress(juce::KeyPress::returnKey));

    ASSERT_TRUE(test::pumpMessagesUntil([&] { return table.rebuildGeneration != generation; }, 20s));
    ASSERT_EQ(table.groups.size(), 1u);
    // The renamed sound has moved up beside its new partners, so the mapping covers neighbouring
    // rows.
    EXPECT_EQ(group(0).rowIndices, (std::vector<std::size_t>{0, 1, 2}));
    const auto& joined = table.instruments[2];
    // "hat" matched "Hat", so joining ignores case; the sound keeps the spelling as typed while
    // the mapping keeps its own.
    EXPECT_EQ(joined.name, "hat");
    // The mapping already uses 0 and 127. The value 63 is 63 away from 0 and 64 away from 127; 64
    // would be just as far from its nearest neighbour, and the lower of the two is taken.
    EXPECT_EQ(joined.controllerValue, 63) << "127 was taken: the farthest free value";
    EXPECT_EQ(joined.mappingGroup, table.instruments[0].mappingGroup);
    EXPECT_EQ(joined.mappingGroupName, "Hat");
    EXPECT_TRUE(noIssues(table.instruments));
    // The view was at the bottom and the joined row is now near the top, so the table must have
    // scrolled: the header's top edge and the 60 pixels below it have to lie inside the view.
    const auto area = table.viewport->getViewArea();
    EXPECT_GE(group(0).getY(), area.getY());
    EXPECT_LE(group(0).getY() + 60, area.getBottom());
    EXPECT_EQ(changes, 1) << "the regrouping itself reports nothing";
    EXPECT_EQ(generationAtChange, generation) << "the edit is reported before the table regroups";
}

TEST_F(SoundTable, ARemovalRunsOnTheNextTurnUnlessTheTableWasRebuiltInBetween)
{
    // The same click is tried both ways. With a rebuild in between, the queued removal is dropped,
    // leaving three names and no report; without one, Snare goes and one change is reported.
    for (const bool rebuiltBetween : {true, false})
    {
        // Both passes run inside one test and share the fixture, so the count has to start again
        // from zero.
        changes = 0;
        show({test::row("Kick", 36), test::row("Snare", 38), test::row("Tom", 45)});
        test::clickCentre(row(1).removeButton);
        if (rebuiltBetween)
            table.rebuild();
        test::pumpMessagesFor(50ms);
        EXPECT_EQ(names(), rebuiltBetween ? (std::vector<juce::String>{"Kick", "Snare", "Tom"})
                                          : (std::vector<juce::String>{"Kick", "Tom"}));
        EXPECT_EQ(changes, rebuiltBetween ? 0 : 1);
        // show rebuilds the table before it makes the next window, so the old window is dropped
        // first.
        shown.reset();
    }
}

TEST_F(SoundTable, ExpandingAHeaderAndPlayingARowNeverReportAChange)
{
    // The two hats form the mapping; Kick stays outside it, with a controller value of 20 that its
    // audition has to carry along.
    show({test::row("Hat", 42, 0, "Hi-hat"), test::row("Hat", 46, 127, "Hi-hat"), test::row("Kick", 36, 20)});
    ASSERT_EQ(table.groups.size(), 1u);
    EXPECT_TRUE(group(0).collapsed);
    EXPECT_FALSE(row(0).isVisible());

    test::clickCentre(group(0).toggle);
    EXPECT_FALSE(group(0).collapsed);
    EXPECT_TRUE(row(1).isVisible());
    EXPECT_EQ(group(0).getHeight(), 140);
    // An open header is remembered by its identifier rather than by its index.
    EXPECT_TRUE(table.expandedGroupIds.contains(group(0).identifier));

    test::clickCentre(row(2).auditionButton);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].controllerValue, 20);

    test::clickCentre(group(0).toggle);
    EXPECT_TRUE(group(0).collapsed);
    EXPECT_EQ(changes, 0);
}

TEST_F(SoundTable, AScreenThatThrowsOnAChangeNeverLetsTheExceptionLeaveTheControl)
{
    // Each case starts from two sounds, and the last field is the number expected afterwards: a
    // toggle or a note step keeps 2, a removal leaves 1 and an addition makes 3.
    struct Case
    {
        const char* what;
        std::function<void(SoundTable&)> act;
        std::size_t sounds;
    } cases[] = {
        {"enabled toggle", [](SoundTable& t) { test::clickCentre(t.row(1).enabledToggle); }, 2},
        {"note step", [](SoundTable& t) { test::clickCentre(*test::findButton(t.row(1).noteControl, "+")); }, 2},
        {"posted removal", [](SoundTable& t) { test::clickCentre(t.row(1).removeButton); }, 1},
        {"add instrument", [](SoundTable& t) { test::clickCentre(t.table.actions->addButton); }, 3},
    };
    for (const auto& c : cases)
    {
        show({test::row("Kick", 36), test::row("Snare", 38)});
        // Set after show, which installs the counting callback.
        table.onChange = [] { throw std::runtime_error("The screen failed."); };
        // The pumping belongs inside the check, because the removal, and with it the throwing
        // callback, only runs once its posted message is delivered.
        EXPECT_NO_THROW({
            c.act(*this);
            test::pumpMessagesFor(50ms);
        }) << c.what;
        // The edit stands although the report of it failed.
        EXPECT_EQ(table.instruments.size(), c.sounds) << c.what;
        shown.reset();
    }
}

TEST_F(SoundTable, TheSeventhPadGetsASearchedColourAndItsRowPaintsIt)
{
    show({});
    EXPECT_TRUE(table.emptyLabel.isVisible());
    EXPECT_TRUE(test::isMarked(*table.enableAllToggle));
    EXPECT_FALSE(table.enableAllToggle->isEnabled());
    // Six additions use up the fixed colours below, so the seventh has to be given one that
    // differs from all of them.
    for (int k = 0; k < 7; ++k)
        test::clickCentre(table.actions->addButton);
    EXPECT_EQ(changes, 7);
    ASSERT_EQ(table.instruments.size(), 7u);
    EXPECT_EQ(table.instruments[6].name, "Instrument 7");
    EXPECT_EQ(table.instruments[6].midiNote, 60);
    EXPECT_FALSE(test::isMarked(*table.enableAllToggle));

    // Colours are kept under the lower-case name, so "Instrument 7" is looked up as "instrument
    // 7".
    const auto seventh = table.padColours.at("instrument 7");
    const juce::uint32 fixed[] = {0xffff8833, 0xff3388ff, 0xff88ff33, 0xff8833ff, 0xffff3388, 0xffffff33};
    for (std::size_t k = 0; k < 6; ++k)
    {
        EXPECT_EQ(table.padColours.at("instrument " + juce::String(k + 1)).getARGB(), fixed[k]);
        EXPECT_NE(seventh.getARGB(), fixed[k]);
    }
    // The row is drawn into an image at scale 1, so image pixels match the row's own coordinates;
    // the two pixels probed lie by its left edge.
    const auto image = row(6).createComponentSnapshot(row(6).getLocalBounds(), true, 1.0f);
    EXPECT_EQ(image.getPixelAt(1, 20), seventh);
    EXPECT_EQ(image.getPixelAt(2, 20), seventh);
}

TEST_F(SoundTable, NotesAndCcValuesPickedInThePopupsPlayTheRowButOffPlaysNothing)
{
    show({test::row("Hat", 42, 40, "Hi-hat"), test::row("Kick", 36)});
    auto& note = row(1).noteControl;
    auto* number = test::findBelow<juce::Label>(note);
    ASSERT_NE(number, nullptr);
    test::shortClickAt(*number, number->getLocalBounds().getCentre());
    // The popup is not expected to be there right after the click, so the loop runs until it
    // exists and is showing.
    ASSERT_TRUE(
        test::pumpMessagesUntil([&] { return note.getPopup() != nullptr && note.getPopup()->isShowing(); }, 20s));
    auto& noteSlider = note.getPopup()->getSlider();
    // This one wheel turn is worth a single note, from 36 to 37.
    test::wheelAt(noteSlider, noteSlider.getLocalBounds().getCentre(), 0.25f);
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(table.instruments[1].midiNote, 37);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played.back().midiNote, 37);
    // The first popup is closed, and the loop given time to finish with it, before the next
    // control is used.
    note.closePopup();
    test::pumpMessagesFor(50ms);

    auto& controller = row(0).controllerControl;
    test::clickCentre(controller.getValueButton());
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&] { return controller.getPopup() != nullptr && controller.getPopup()->isShowing(); }, 20s));
    auto* popup = controller.getPopup();
    // The slider needs the keyboard focus for the Up key to reach it.
    popup->getSlider().grabKeyboardFocus();
    EXPECT_TRUE(test::pressKey(popup->getSlider(), juce::KeyPress(juce::KeyPress::upKey)));
    test::pumpMessagesFor(30ms);
    // One key press moves the value by a step of ten, from 40 to 50.
    EXPECT_EQ(table.instruments[0].controllerValue, 50);
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played.back().controllerValue, 50);

    test::clickCentre(popup->getSendToggle());
    test::pumpMessagesFor(30ms);
    // Off is stored as no value at all, which is distinct from a controller value of 0.
    EXPECT_EQ(table.instruments[0].controllerValue, std::nullopt);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(played.size(), 2u) << "switching the CC off plays nothing";
    controller.closePopup();
    test::pumpMessagesFor(50ms);
}

TEST_F(SoundTable, AHeaderRenamesItsPadAndSetsTheArticulationOfEveryRowStayingExpanded)
{
    show({test::row("Hat", 42, 0, "Hi-hat"), test::row("Hat", 46, 127, "Hi-hat"), test::row("Kick", 36)});
    // Opened first, so that the last check can show that the mapping stays open through both
    // edits.
    test::clickCentre(group(0).toggle);
    ASSERT_FALSE(group(0).collapsed);

    // Its own pad name again: nothing changes.
    test::shortClickAt(group(0).nameLabel, test::centreOf(group(0).nameLabel));
    // The trailing blank is trimmed, which leaves the name the header already has.
    test::typeText(table, "Hat ");
    test::pressKey(table, juce::KeyPress(juce::KeyPress::returnKey));
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(changes, 0);
    // Until it is renamed, the mapping rests on the shared name and articulation alone, and its
    // rows carry no group of their own.
    EXPECT_TRUE(table.instruments[0].mappingGroup.isEmpty());

    test::shortClickAt(group(0).nameLabel, test::centreOf(group(0).nameLabel));
    test::typeText(table, "Hi-hat pedal");
    test::pressKey(table, juce::KeyPress(juce::KeyPress::returnKey));
    test::pumpMessagesFor(30ms);
    EXPECT_EQ(changes, 1);
    for (std::size_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ(table.instruments[k].mappingGroupName, "Hi-hat pedal");
        EXPECT_EQ(table.instruments[k].name, "Hat") << "the rows keep their own names";
    }
    // The rename gives the rows a stored group, and the header's identifier is now built from it.
    EXPECT_EQ(group(0).identifier, "group:" + table.instruments[0].mappingGroup);

    // The shared chooser's menu: one item further down.
    test::clickCentre(group(0).articulationChooser);
    // The menu opens as a desktop window of its own, so it is found as a showing desktop component
    // other than the test's window.
    juce::Component* menu = nullptr;
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&]
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* c = desktop.getComponent(i); c != &shown->window() && c->isShowing())
                    menu = c;
            return menu != nullptr;
        },
        20s));
    // The menu follows the pointer on its own clock: resting on the chosen item, the
    // pointer keeps the highlight there whether or not the menu has looked yet.
    juce::Component* chosenItem = nullptr;
    // Items are matched by accessible title against the chooser's current text, which finds the
    // item that is selected now.
    for (auto* item : menu->getChildren())
        if (auto* handler = item->getAccessibilityHandler();
            handler != nullptr && handler->getTitle() == group(0).articulationChooser.getText())
            chosenItem = item;
    ASSERT_NE(chosenItem, nullptr) << group(0).articulationChooser.getText();
    test::moveMouseTo(*chosenItem, chosenItem->getLocalBounds().getCentre());
    // Down moves the highlight from the current item to the next one and Return picks it, so the
    // articulation must differ from "Hi-hat" afterwards.
    test::pressKey(*menu, juce::KeyPress(juce::KeyPress::downKey));
    test::pressKey(*menu, juce::KeyPress(juce::KeyPress::returnKey));
    test::pumpMessagesUntil([&] { return changes == 2; }, 20s);
    // The extra turns let posted work finish, so a surplus report would still be counted by the
    // check below.
    test::pumpMessagesFor(50ms);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(table.instruments[0].articulation, table.instruments[1].articulation);
    EXPECT_NE(table.instruments[0].articulation, "Hi-hat");
    ASSERT_EQ(table.groups.size(), 1u);
    EXPECT_FALSE(group(0).collapsed) << "the mapping stays open across its new identifier";
    EXPECT_TRUE(validateBulkCaptureInstruments(table.instruments).empty());
}
