/*
 * Drags rows and headers of a sound table by their grips and checks the resulting order, mappings,
 * CC values and marks. Each test passes its rows to show, drags with dragGripTo and then reads
 * table.instruments for the data and table.groups for the headers. A drop on a row or header joins
 * its mapping, while a drop near a row's top edge reorders. The fixture's changes counter shows
 * how many edits were reported, so tests that run several cases set it back to 0 and reset shown
 * after each case.
 */
#include "SoundTableFixture.h"

#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"
#include "support/UserInput.h"

using namespace kovani;
using namespace kovani::pluginhost;
using namespace std::chrono_literals;

namespace
{
using SoundTable = test::SoundTableFixture;
} // namespace

TEST_F(SoundTable, DroppingARowOntoAnotherJoinsItsMappingWithAFreeCcValue)
{
    struct Case
    {
        std::vector<int> mapping; // CC values of the target's rows; two rows get a header
        // The CC value that the dragged row has before the drop.
        int joiner;
        int expected;
    } cases[] = {{{0}, 0, 127}, {{0, 127}, 127, 63}, {{64}, 64, 0}, {{10, 30}, 90, 90}};
    // A value already used in the mapping gives way to one far from the others: 0 taken gives 127,
    // 0 and 127 taken give 63 in the middle, and 64 taken gives 0, which is 64 away while 127 is
    // only 63 away. In the last case 90 is free and is kept.
    for (const auto& c : cases)
    {
        changes = 0;
        std::vector<BulkCaptureInstrument> list;
        for (const auto value : c.mapping)
            list.push_back(test::row("Hat", 42, value, "Hi-hat"));
        list.push_back(test::row("Kick", 36));
        list.push_back(test::row("Crash", 49, c.joiner, "Crash"));
        show(list);
        const auto joiner = list.size() - 1;
        // Onto the middle of the row, or onto the band of the collapsed header.
        juce::Component& target = c.mapping.size() > 1 ? static_cast<juce::Component&>(group(0)) : row(0);
        dragGripTo(row(joiner).grip, centreInTable(target));

        // The first index after the target's rows. Kick stood there before the drop and must now
        // be last.
        const auto last = c.mapping.size();
        EXPECT_EQ(table.instruments[last].name, "Crash") << "placed after the mapping's last row";
        EXPECT_EQ(table.instruments[last].controllerValue, c.expected);
        for (std::size_t k = 0; k < c.mapping.size(); ++k)
            EXPECT_EQ(table.instruments[k].controllerValue, c.mapping[k]);
        EXPECT_EQ(table.instruments[last].mappingGroup, table.instruments[0].mappingGroup);
        EXPECT_EQ(table.instruments[last].mappingGroupName, "Hat");
        EXPECT_EQ(table.instruments[last].articulation, "Hi-hat");
        EXPECT_EQ(table.instruments.back().name, "Kick");
        // A target of one row had no header before; the join has to create one.
        ASSERT_EQ(table.groups.size(), 1u);
        EXPECT_EQ(group(0).rowIndices.size(), c.mapping.size() + 1);
        EXPECT_TRUE(validateBulkCaptureInstruments(table.instruments).empty());
        EXPECT_FALSE(group(0).hasIssues);
        // Moving the row, joining the mapping and changing the CC value count as a single edit.
        EXPECT_EQ(changes, 1);
        shown.reset();
    }
}

TEST_F(SoundTable, AJoinWhoseCcValuesAreTooCloseIsKeptRegroupedAndMarked)
{
    for (const bool byRename : {false, true})
    {
        changes = 0;
        // The value 1 is not taken, so it is kept, but it lies right beside 0. The rename case
        // already has the articulation "Hi-hat" and lacks only the shared name.
        show({test::row("Hat", 42, 0, "Hi-hat"), test::row("Hat", 46, 10, "Hi-hat"), test::row("Kick", 36),
              test::row("Crash", 49, 1, byRename ? "Hi-hat" : "Crash")});
        if (byRename)
        {
            // Read before typing, so that the wait below ends only when the rename has rebuilt the
            // table.
            const auto generation = table.rebuildGeneration;
            test::shortClickAt(row(3).nameLabel, test::centreOf(row(3).nameLabel));
            // Lower case on purpose: "hat" must still join the rows named "Hat".
            test::typeText(table, "hat");
            test::pressKey(table, juce::KeyPress(juce::KeyPress::returnKey));
            test::pumpMessagesUntil([&] { return table.rebuildGeneration != generation; }, 20s);
        }
        else
            dragGripTo(row(3).grip, centreInTable(group(0)));

        // Recognised by its note, as the rename changes its name. It has moved from index 3 to 2,
        // right behind the two Hat rows.
        EXPECT_EQ(table.instruments[2].midiNote, 49) << byRename;
        EXPECT_EQ(table.instruments[2].mappingGroup, table.instruments[0].mappingGroup);
        EXPECT_EQ(table.instruments[2].controllerValue, 1);
        ASSERT_EQ(table.groups.size(), 1u);
        EXPECT_EQ(group(0).rowIndices.size(), 3u);
        EXPECT_TRUE(group(0).hasIssues);
        // All the rows of the mapping are marked, including the one at 10, not just the pair at 0
        // and 1.
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_TRUE(test::isMarked(row(k).controllerControl.getValueButton())) << k;
        EXPECT_TRUE(group(0).getTooltip().contains("too close")) << group(0).getTooltip();
        EXPECT_EQ(changes, 1);
        shown.reset();
    }
}

TEST_F(SoundTable, DroppingBetweenRowsReordersAndDraggingOutClearsTheMapping)
{
    struct Case
    {
        const char* what;
        std::size_t dragged;
        // The index refers to the order before the drag. Moving row 2 before row 4 therefore puts
        // it at index 3, since its own place closes up.
        std::size_t before; // dropped just below the top edge of this row
        std::vector<juce::String> expected;
        bool leavesMapping;
    } cases[] = {
        {"a plain row moves down", 2, 4, {"Hat", "Hat", "Tom", "Snare", "Ride"}, false},
        {"a plain row moves up", 4, 2, {"Hat", "Hat", "Ride", "Snare", "Tom"}, false},
        {"a grouped row leaves its mapping", 1, 3, {"Hat", "Snare", "Hat", "Tom", "Ride"}, true},
        {"onto its own place nothing moves", 2, 3, {}, false},
    };
    for (const auto& c : cases)
    {
        changes = 0;
        show({test::row("Hat", 42, 0, "Hi-hat"), test::row("Hat", 46, 127, "Hi-hat"), test::row("Snare", 38),
              test::row("Tom", 45), test::row("Ride", 51)});
        // The header starts collapsed, and row 1 can be gripped only once it is open.
        test::clickCentre(group(0).toggle);
        ASSERT_FALSE(group(0).collapsed);
        const auto before = inTable(row(c.before), {200, 4});
        const auto generation = table.rebuildGeneration;
        dragGripTo(row(c.dragged).grip, before);

        if (c.expected.empty())
        {
            // A drop on its own place must not even rebuild the table, let alone report a change.
            EXPECT_EQ(table.rebuildGeneration, generation) << c.what;
            EXPECT_EQ(changes, 0) << c.what;
            shown.reset();
            continue;
        }
        EXPECT_EQ(names(), c.expected) << c.what;
        EXPECT_EQ(changes, 1) << c.what;
        if (c.leavesMapping)
        {
            // The dragged Hat with note 46 lands at index 2, behind Snare. It loses its
            // articulation and mapping but keeps its CC value of 127.
            const auto& left = table.instruments[2];
            EXPECT_TRUE(left.articulation.isEmpty());
            EXPECT_TRUE(left.mappingGroup.isEmpty());
            EXPECT_EQ(left.controllerValue, 127);
            EXPECT_TRUE(table.groups.empty()) << "one row is left: no shared mapping any more";
        }
        EXPECT_TRUE(validateBulkCaptureInstruments(table.instruments).empty()) << c.what;
        shown.reset();
    }
}

TEST_F(SoundTable, AClickOrAShortMoveOnAGripReordersNothing)
{
    show({test::row("Kick", 36), test::row("Snare", 38), test::row("Tom", 45)});
    const auto from = centreInTable(row(0).grip);
    test::clickAt(table, from);
    // Four pixels are too short a way to count as a drag, so this must end like the plain click
    // before it.
    test::dragFrom(table, from, from + juce::Point<int>(0, 4), 2);
    test::pumpMessagesFor(50ms);
    EXPECT_EQ(names(), (std::vector<juce::String>{"Kick", "Snare", "Tom"}));
    EXPECT_EQ(changes, 0);
    // No row may be left marked as being dragged after the button is released.
    EXPECT_EQ(table.draggedRow, -1);
}

TEST_F(SoundTable, DraggingAHeaderMovesItsRowsAsOneBlock)
{
    show({test::row("Kick", 36), test::row("Hat", 42, 0, "Hi-hat"), test::row("Hat", 46, 127, "Hi-hat"),
          test::row("Snare", 38), test::row("Tom", 45)});
    ASSERT_EQ(table.groups.size(), 1u);
    // Dropped at the top of Tom, both Hat rows land between Snare and Tom and keep their order.
    dragGripTo(group(0).grip, inTable(row(4), {200, 4}));
    EXPECT_EQ(names(), (std::vector<juce::String>{"Kick", "Snare", "Hat", "Hat", "Tom"}));
    EXPECT_EQ(changes, 1);
}

TEST_F(SoundTable, TwentyFourRowsWithMarksAndMappings)
{
    std::vector<BulkCaptureInstrument> list;
    list.push_back(test::row("Kick", 36, {}, "Kick"));
    list.push_back(test::row("Snare", 38, 0, "Snare"));
    list.push_back(test::row("Snare", 40, 0, "Snare")); // a repeated CC value
    list.push_back(test::row("Snare", 37, 127, "Snare"));
    list.push_back(test::row("", 41)); // no pad name
    list.push_back(test::row("Hi-hat", 42, 0, "Hi-hat", "hatkey", "Hi-hat"));
    list.push_back(test::row("Hi-hat", 46, 64, "Hi-hat", "hatkey", "Hi-hat"));
    list.push_back(test::row("Hi-hat", 44, 127, "Hi-hat", "hatkey", "Hihat")); // another pad name
    list.push_back(test::row("China", 52, {}, "China", "chinakey", "China"));
    list.push_back(test::row("Ride", 51, 0, "Ride"));
    list.push_back(test::row("Ride", 53, 127, "Ride"));
    // Thirteen toms bring the eleven rows above to 24; every third one, starting with the first,
    // gets an articulation.
    for (int k = 0; k < 13; ++k)
        list.push_back(test::row("Tom " + juce::String(k + 1), 43 + k, {}, k % 3 == 0 ? "Tom" : ""));
    // Index 12 is "Tom 2"; its note 130 lies above the MIDI limit of 127. Index 14, "Tom 4", is
    // switched off.
    list[12].midiNote = 130;
    list[14].enabled = false;
    show(list, 960, 1270);
    // Opens each header so that the marks on the rows inside can be checked and appear in the
    // snapshot.
    for (auto& header : table.groups)
        test::clickCentre(header->toggle);
    test::pumpMessagesFor(50ms);

    ASSERT_EQ(table.instruments.size(), 24u);
    ASSERT_EQ(table.groups.size(), 4u);
    EXPECT_TRUE(group(0).hasIssues) << "the repeated CC value of the snares";
    EXPECT_TRUE(test::isMarked(row(1).controllerControl.getValueButton()));
    EXPECT_TRUE(test::isMarked(row(4).nameLabel));
    EXPECT_TRUE(test::isMarked(group(1).nameLabel)) << "rows of one mapping with two pad names";
    EXPECT_FALSE(group(2).hasIssues);
    const auto file = test::writeSnapshot(table, "sound-table-24-rows");
    EXPECT_TRUE(file.existsAsFile());
}
