/*
 * Checks how a controller's span of 0 to 100 percent is divided among the sounds that share it.
 * The ranges come from an even split, from limits stored in the instrument, from a boundary the
 * user moves, or from captured controller values between 0 and 127. In a valid division the ranges
 * start at 0, end at 100, and each begins where the one before it ends. Most tests are tables that
 * turn the ranges into text such as "0-50, 50-100" with describe and compare that with the
 * expected text or error message.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "kitdocument/ControllerRanges.h"

using kitdocument::ControllerRange;
using kitdocument::ControllerRangeList;
using kovani::test::parse;

namespace
{
// An empty list gives an empty string, which is how the tables below write "no ranges".
std::string describe(const ControllerRangeList& ranges)
{
    std::string text;
    for (const auto& [lower, upper] : ranges)
        text += (text.empty() ? "" : ", ") + std::to_string(lower) + "-" + std::to_string(upper);
    return text;
}

// Runs the captured-value rule and returns its ranges or its message.
std::string captured(const std::vector<int>& values)
{
    // Only std::runtime_error becomes text; another kind of exception would leave this function
    // and fail the test. Ranges and messages share one return type, so a single table can hold
    // both outcomes.
    try
    {
        return describe(kovani::pluginhost::controllerRangesFromCapturedValues(values));
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
}

// Asks for each articulation separately but passes the whole instrument each time, because a range
// depends on the other members of the group. The result is in articulation order, not grouped.
ControllerRangeList rangesOfInstrument(const std::string& instrumentJson)
{
    const auto instrument = parse(instrumentJson);
    ControllerRangeList ranges;
    for (int index = 0; index < static_cast<int>(instrument["articulations"].Size()); ++index)
        ranges.push_back(kitdocument::articulationControllerRange(instrument, index));
    return ranges;
}

// These messages are compared in full, so a change of wording in the code under test has to be
// made here as well.
const std::string widthError =
    "Captured CC positions create a controller range narrower than 2%. Space the CC values farther apart before "
    "capturing.";
const std::string rangeError = "Captured controller values must be between 0 and 127.";
const std::string duplicateError = "Sounds sharing an articulation mapping need different captured CC values.";
const std::string tooManyError = "A controller mapping can contain at most 100 sounds with distinct percentage ranges.";
} // namespace

// Inner boundary i of n lies at 100 * i / n, rounded to a whole percent. For 7 ranges the first
// two are 14.29 and 28.57, giving 14 and 29. Rounding the boundaries rather than the widths keeps
// neighbours touching and the end at 100, at the cost of widths that differ by one.
TEST(ControllerRanges, EvenSplitRoundsEachBoundary)
{
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""},
        {1, "0-100"},
        {2, "0-50, 50-100"},
        {3, "0-33, 33-67, 67-100"},
        {6, "0-17, 17-33, 33-50, 50-67, 67-83, 83-100"},
        {7, "0-14, 14-29, 29-43, 43-57, 57-71, 71-86, 86-100"},
    };
    for (const auto& [count, expected] : cases)
        EXPECT_EQ(describe(kitdocument::evenControllerRanges(count)), expected) << count;

    // At 100 ranges each is exactly one percent wide. One more could not be split into whole
    // percents without an empty range, which is why 101 is refused.
    const auto hundred = kitdocument::evenControllerRanges(100);
    ASSERT_EQ(hundred.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(hundred[static_cast<std::size_t>(i)], ControllerRange(i, i + 1));

    try
    {
        // A return without an exception reaches FAIL, so a missing error cannot pass unnoticed.
        kitdocument::evenControllerRanges(101);
        FAIL() << "101 ranges were split";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), tooManyError);
    }
}

// Stored limits count only when the whole group forms an unbroken division; otherwise each member
// gets its place in the even split. The place is counted within the group: with "g", "kick", "g"
// the articulations 0 and 2 get 0-50 and 50-100, while the one between them is alone and gets
// 0-100.
TEST(ControllerRanges, ArticulationRangeFromStoredOrEvenSplit)
{
    const std::pair<std::string, std::string> cases[] = {
        // Three members without stored ranges, and one articulation alone.
        {R"({"articulations": [{"mapping": "snare"}, {"mapping": "snare"}, {"mapping": "snare"}, {"mapping": "kick"}]})",
         "0-33, 33-67, 67-100, 0-100"},
        // The last stored upper limit is taken as 100.
        {R"({"articulations": [{"mapping": "a", "ctrlRange": [0, 40]}, {"mapping": "a", "ctrlRange": [40, 70]}]})",
         "0-40, 40-100"},
        // Not consecutive: the whole group takes the even split.
        {R"({"articulations": [{"mapping": "a", "ctrlRange": [0, 40]}, {"mapping": "a", "ctrlRange": [45, 100]}]})",
         "0-50, 50-100"},
        {R"({"articulations": [{"mapping": "a", "ctrlRange": [0, 30]}, {"mapping": "a", "ctrlRange": [30, 30]},
             {"mapping": "a", "ctrlRange": [30, 100]}]})",
         "0-33, 33-67, 67-100"},
        // One member without a stored range is not used piecemeal.
        {R"({"articulations": [{"mapping": "a", "ctrlRange": [0, 20]}, {"mapping": "a"}]})", "0-50, 50-100"},
        // Not starting at 0, or not whole numbers.
        {R"({"articulations": [{"mapping": "a", "ctrlRange": [10, 20]}, {"mapping": "a", "ctrlRange": [20, 100]}]})",
         "0-50, 50-100"},
        {R"({"articulations": [{"mapping": "a", "ctrlRange": [0, 20.5]}, {"mapping": "a", "ctrlRange": [20, 100]}]})",
         "0-50, 50-100"},
        // Shared groups without a mapping; members need not be neighbours.
        {R"({"articulations": [{"mapping": "", "mappingGroup": "g"}, {"mapping": "kick"},
             {"mapping": "", "mappingGroup": "g"}]})",
         "0-50, 0-100, 50-100"},
        // Keys compare case-sensitively; a mapping wins over a shared group.
        {R"({"articulations": [{"mapping": "Snare"}, {"mapping": "snare", "mappingGroup": "g"},
             {"mapping": "", "mappingGroup": "g"}]})",
         "0-100, 0-100, 0-100"},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(describe(rangesOfInstrument(json)), expected) << json;
}

// An index below 0, an index just past the last of two articulations, and an instrument without
// articulations all give the whole range instead of an error.
TEST(ControllerRanges, ArticulationRangeOfMissingArticulationIsWhole)
{
    const auto instrument = parse(R"({"articulations": [{"mapping": "a"}, {"mapping": "a"}]})");
    EXPECT_EQ(kitdocument::articulationControllerRange(instrument, -1), ControllerRange(0, 100));
    EXPECT_EQ(kitdocument::articulationControllerRange(instrument, 2), ControllerRange(0, 100));
    EXPECT_EQ(kitdocument::articulationControllerRange(parse(R"({"name": "x"})"), 0), ControllerRange(0, 100));
}

// Only the JSON value false turns linking off. A missing key, the number 0 and the text "false"
// all leave it on.
TEST(ControllerRanges, LinkingIsOnUnlessFalse)
{
    const std::pair<std::string, bool> cases[] = {
        {R"({})", true},
        {R"({"linkCtrlRanges": true})", true},
        {R"({"linkCtrlRanges": false})", false},
        {R"({"linkCtrlRanges": 0})", true},
        {R"({"linkCtrlRanges": "false"})", true},
    };
    for (const auto& [json, linked] : cases)
        EXPECT_EQ(kitdocument::controllerRangesLinked(parse(json)), linked) << json;
}

// Boundary b is the edge shared by ranges b - 1 and b, so a move changes two ranges and leaves the
// outer ends alone. The value is clamped to keep at least one percent on both sides: boundary 1 of
// the thirds may lie from 1 to 66, so 80 becomes 66 and 0 becomes 1.
TEST(ControllerRanges, BoundaryMoveClampsToNeighbours)
{
    const ControllerRangeList thirds{{0, 33}, {33, 67}, {67, 100}};
    const ControllerRangeList halves{{0, 50}, {50, 100}};
    struct Case
    {
        std::vector<ControllerRangeList> groups;
        std::size_t group;
        // Valid from 1 to the number of ranges minus 1; the edges at 0 and 100 do not move.
        std::size_t boundary;
        int value;
        // When set, the same boundary number moves in each group that has it, to one common value
        // that all of those groups allow.
        bool linked;
        // False for a refused move, and also when the boundary already lies at the value, as with
        // 33 in the thirds.
        bool changed;
        // One text for each group after the call, including groups that must stay as they were.
        std::vector<std::string> expected;
    };
    // Linked moves use the overlap of the groups' limits. For 90 the thirds allow 1 to 66 and the
    // halves 1 to 99, so both stop at 66. In the last case boundary 2 may only be 2 in the first
    // group but must be 51 to 99 in the second; nothing overlaps, so no group changes.
    const Case cases[] = {
        {{thirds}, 0, 1, 50, false, true, {"0-50, 50-67, 67-100"}},
        {{thirds}, 0, 1, 80, false, true, {"0-66, 66-67, 67-100"}},
        {{thirds}, 0, 1, 0, false, true, {"0-1, 1-67, 67-100"}},
        {{thirds}, 0, 1, 33, false, false, {"0-33, 33-67, 67-100"}},
        {{thirds, halves}, 0, 1, 60, true, true, {"0-60, 60-67, 67-100", "0-60, 60-100"}},
        {{thirds, halves}, 0, 1, 90, true, true, {"0-66, 66-67, 67-100", "0-66, 66-100"}},
        {{thirds, halves}, 0, 1, 60, false, true, {"0-60, 60-67, 67-100", "0-50, 50-100"}},
        // B has no boundary 2, so only A moves.
        {{thirds, halves}, 0, 2, 80, true, true, {"0-33, 33-80, 80-100", "0-50, 50-100"}},
        // Moving B's boundary carries A's along, within A's tighter limits.
        {{thirds, halves}, 1, 1, 70, true, true, {"0-66, 66-67, 67-100", "0-66, 66-100"}},
        // Refused: boundary 0 or m, a bad group index, a group of one, a broken partition.
        {{thirds}, 0, 0, 10, false, false, {"0-33, 33-67, 67-100"}},
        {{thirds}, 0, 3, 90, false, false, {"0-33, 33-67, 67-100"}},
        {{thirds}, 1, 1, 10, false, false, {"0-33, 33-67, 67-100"}},
        {{{{0, 100}}}, 0, 1, 10, false, false, {"0-100"}},
        {{{{0, 40}, {45, 100}}}, 0, 1, 10, false, false, {"0-40, 45-100"}},
        {{{{0, 40}, {40, 90}}}, 0, 1, 10, false, false, {"0-40, 40-90"}},
        // A linked group that is not a partition stops the move for all.
        {{thirds, {{0, 50}, {50, 90}}}, 0, 1, 40, true, false, {"0-33, 33-67, 67-100", "0-50, 50-90"}},
        // No room: the considered groups leave an empty interval.
        {{{{0, 1}, {1, 2}, {2, 3}, {3, 100}}, {{0, 50}, {50, 60}, {60, 100}}},
         0,
         2,
         30,
         true,
         false,
         {"0-1, 1-2, 2-3, 3-100", "0-50, 50-60, 60-100"}},
    };
    for (const auto& test : cases)
    {
        // The call changes the groups in place, so it gets a copy and the failure text can still
        // show the starting ranges.
        auto groups = test.groups;
        EXPECT_EQ(kitdocument::moveControllerBoundary(groups, test.group, test.boundary, test.value, test.linked),
                  test.changed)
            << describe(test.groups.front()) << " boundary " << test.boundary << " to " << test.value;
        // Has to stop the test on a mismatch, since the loop below indexes expected by group.
        ASSERT_EQ(groups.size(), test.expected.size());
        for (std::size_t g = 0; g < groups.size(); ++g)
            EXPECT_EQ(describe(groups[g]), test.expected[g])
                << describe(test.groups.front()) << " boundary " << test.boundary << " to " << test.value;
    }
}

// Each inner boundary is the midpoint of two neighbouring values in sorted order, as a rounded
// percentage of 127. For 10, 64 and 100 the midpoints 37 and 82 are 29.1 and 64.6 percent, giving
// 29 and 65. The result runs upwards whatever the order of capture, so both orders of 0, 64 and
// 127 give the same text.
TEST(ControllerRanges, RangesFromCapturedValues)
{
    // The minimum width applies after rounding: 0 and 5 meet at 2.5, which is 1.97 percent and
    // rounds to an accepted 2, while 0 and 3 meet at 1.5 and round to 1. A single value takes the
    // whole range but must still lie between 0 and 127.
    const std::pair<std::vector<int>, std::string> cases[] = {
        {{}, ""},
        {{64}, "0-100"},
        {{127, 0, 64}, "0-25, 25-75, 75-100"},
        {{64, 127, 0}, "0-25, 25-75, 75-100"},
        {{10, 12}, "0-9, 9-100"},
        {{0, 5}, "0-2, 2-100"},
        {{0, 127}, "0-50, 50-100"},
        {{10, 64, 100}, "0-29, 29-65, 65-100"},
        {{0, 3}, widthError},
        {{10, 11, 12}, widthError},
        {{126, 127}, widthError},
        {{3, 3}, duplicateError},
        {{5, 128}, rangeError},
        {{-1, 5}, rangeError},
        {{128}, rangeError},
        {{-1}, rangeError},
        // The range test of a value comes before its duplicate test.
        {{128, 128}, rangeError},
        // All values are checked before any width.
        {{0, 1, 50, 50}, duplicateError},
    };
    for (const auto& [values, expected] : cases)
    {
        std::string label;
        for (const auto value : values)
            label += std::to_string(value) + " ";
        EXPECT_EQ(captured(values), expected) << label;
    }
}
