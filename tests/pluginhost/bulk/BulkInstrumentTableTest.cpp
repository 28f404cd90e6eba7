/*
 * Checks the rules of the instrument table: which names can serve as file names, how rows fall
 * into shared groups, and which issues a table gives in which order. Issues are flattened to
 * strings so that a whole list, order included, is compared in one step. The last test holds
 * firstRowProblem to the full list from validateBulkCaptureInstruments, so a change of order in
 * one has to be matched in the other.
 */
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"

#include <gtest/gtest.h>

using namespace kovani::pluginhost;
using Column = BulkInstrumentIssue::Column;

namespace
{
using kovani::test::row;

// Each text ends in "@row:column", with " cc" added for a controller range rule. Row -1 marks an
// issue of the whole table. The column is the numeric enum value, so reordering the enumerators
// would break the expected strings.
std::vector<juce::String> messages(const std::vector<BulkInstrumentIssue>& issues)
{
    std::vector<juce::String> texts;
    for (const auto& issue : issues)
        texts.push_back(issue.message + " @" + juce::String(issue.row) + ":" +
                        juce::String(static_cast<int>(issue.column)) + (issue.controllerRangeRule ? " cc" : ""));
    return texts;
}
} // namespace

TEST(BulkInstrumentTable, FileNamesThatServeUnchanged)
{
    for (const auto* name : {"Snare", "Snare 2", "Crash (left)", "COM0", "COMX"})
        EXPECT_TRUE(isValidCaptureFileName(juce::String::fromUTF8(name))) << name;
    // Reserved device names are refused in any letter case and also with an extension, as "nul",
    // "Com3" and "LPT9.wav" show. Blanks at either end are refused too, including the no-break and
    // ideographic spaces.
    for (const auto* name :
         {"", "A/B", "Kick:1", "Tom#1", "Ride;2", " Snare", "Snare.", "..", "nul", "Com3", "LPT9.wav", "Tab\there",
          "Del\x7f", "Snare ", " ", "Snare\u00a0", "\u3000Snare", "Snare\t"})
        EXPECT_FALSE(isValidCaptureFileName(juce::String::fromUTF8(name))) << name;
    // The limit is 128 characters inclusive.
    EXPECT_FALSE(isValidCaptureFileName(juce::String::repeatedString("a", 129)));
    EXPECT_TRUE(isValidCaptureFileName(juce::String::repeatedString("a", 128)));
}

TEST(BulkInstrumentTable, GroupAndMappingIdentifiers)
{
    const auto snare = row("Snare", 38, {}, "Rim");
    const auto spaced = row(" snare ", 40, {}, "Rim");
    // The name is trimmed and put in lower case, and its length goes in front: 5 for "snare". The
    // articulation keeps its case. The spaced row therefore gets the same identifier.
    EXPECT_EQ(capturegrouping::groupId(snare), "5:snare:mapped:Rim");
    EXPECT_EQ(capturegrouping::mappingId(spaced), "5:snare:mapped:Rim");
    // Without an articulation or a group the identifier is empty, meaning that the row shares
    // nothing.
    EXPECT_EQ(capturegrouping::groupId(row("Snare", 38)), "");

    auto hat = row("Hat open", 46, {}, "Open", "g1", "Hi-Hat");
    EXPECT_EQ(capturegrouping::groupId(hat), "group:g1");
    // An explicit group wins for groupId, but mappingId is built from the pad name "Hi-Hat", not
    // from the row name "Hat open". Once the articulation is gone, it falls back to the group.
    EXPECT_EQ(capturegrouping::mappingId(hat), "6:hi-hat:mapped:Open");
    hat.articulation = {};
    EXPECT_EQ(capturegrouping::mappingId(hat), "group:g1");

    // Groups come in the order of their first row, and the members need not be adjacent: rows 0
    // and 3 are the snares, rows 2 and 4 the hats, with Kick alone in between.
    const auto groups = capturegrouping::groupInstruments({snare, row("Kick", 36), hat, spaced, hat});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(groups[1].identifier, "");
    EXPECT_EQ(groups[2].rows, (std::vector<std::size_t>{2, 4}));
}

TEST(BulkInstrumentTable, IssuesInTheirOrder)
{
    struct Case
    {
        const char* what;
        std::vector<BulkCaptureInstrument> rows;
        std::vector<juce::String> expected;
    };
    auto disabled = row("CON", 128);
    disabled.enabled = false;
    // Ranges of at least 2% fit 50 times into 100%, so 50 rows are the most that pass and 51 are
    // one too many.
    std::vector<BulkCaptureInstrument> fiftyOne, fifty;
    for (int i = 0; i < 51; ++i)
        fiftyOne.push_back(row("Hat " + juce::String(i), i, {}, "Open", "g", "Hi-Hat"));
    fifty.assign(fiftyOne.begin(), fiftyOne.end() - 1);
    // Going over the limit is reported on each row of the group, not just on the surplus one.
    std::vector<juce::String> fiftyOneIssues;
    for (int i = 0; i < 51; ++i)
        fiftyOneIssues.push_back("Shared articulation 'Open' in 'Hi-Hat' supports at most 50 sounds with CTRL ranges "
                                 "at least 2% wide. @" +
                                 juce::String(i) + ":4 cc");
    // Within one row the note comes first, then the controller value, the name and the pad name,
    // whatever the column numbers. Disagreements in a group are measured against its first row, so
    // in that case only the second row is named.
    const std::vector<Case> cases{
        {"empty", {}, {"Select at least one instrument to capture. @-1:0"}},
        {"disabled row keeps note issue, not name",
         {disabled, row("Kick", 36)},
         {"Every instrument MIDI note must be between 0 and 127. @0:2"}},
        {"row issues",
         {row("A/B", -1, 200, {}, "g", "")},
         {"Every instrument MIDI note must be between 0 and 127. @0:2",
          "Every instrument controller value must be between 0 and 127. @0:3",
          "Every selected instrument needs a valid name without path separators or reserved filename characters. @0:1",
          "Every shared mapping group needs a valid destination pad name. @0:5"}},
        {"CC 0 and 127", {row("A", 46, 0, "Open", "g", "Hi-Hat"), row("B", 46, 127, "Open", "g", "Hi-Hat")}, {}},
        {"CC repeated",
         {row("A", 46, 10, "Open", "g", "Hi-Hat"), row("B", 46, 10, "Open", "g", "Hi-Hat")},
         {"Shared articulation 'Open' in 'Hi-Hat' needs different CC values; 10 is repeated. @0:3 cc",
          "Shared articulation 'Open' in 'Hi-Hat' needs different CC values; 10 is repeated. @1:3 cc"}},
        {"CC too close",
         {row("A", 46, 0, "Open", "g", "Hi-Hat"), row("B", 46, 1, "Open", "g", "Hi-Hat")},
         {"Shared articulation 'Open' in 'Hi-Hat' has CC values too close together to create ranges at least 2% "
          "wide. Spread the CC values farther apart. @0:3 cc",
          "Shared articulation 'Open' in 'Hi-Hat' has CC values too close together to create ranges at least 2% "
          "wide. Spread the CC values farther apart. @1:3 cc"}},
        {"unmapped group label",
         {row("A", 46, 5, {}, "g", "Hat"), row("B", 47, 5, {}, "g", "Hat")},
         {"Unmapped group in 'Hat' needs different CC values; 5 is repeated. @0:3 cc",
          "Unmapped group in 'Hat' needs different CC values; 5 is repeated. @1:3 cc"}},
        {"group disagreements",
         {row("A", 46, 0, "Open", "g", "Hi-Hat"), row("B", 46, 64, "Closed", "g", "Hat"),
          row("C", 46, 127, "Open", "g", "Hi-Hat")},
         {"Rows in a shared mapping group must use the same articulation mapping. @1:4",
          "Rows in a shared mapping group must use the same destination pad name. @1:5"}},
        {"51 rows", fiftyOne, fiftyOneIssues},
        {"50 rows", fifty, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages(validateBulkCaptureInstruments(c.rows)), c.expected) << c.what;
}

// Lenient checking asks only for the first problem of a row or of a row against its
// shared group: the one the full list gives first among those problems.
TEST(BulkInstrumentTable, FirstRowProblemIsTheFirstSuchIssueOfTheFullList)
{
    using Rows = std::vector<BulkCaptureInstrument>;
    auto disabled = row("Bad/name", 200);
    disabled.enabled = false;
    // The last two cases break only controller range rules, through rows grouped by equal name and
    // articulation, so the expected problem is empty.
    const std::vector<std::pair<const char*, Rows>> cases{
        {"none", {row("Kick", 36), row("Snare", 38)}},
        {"empty table", {}},
        {"nothing selected", {disabled}},
        {"disabled row's note", {row("Kick", 36), disabled}},
        {"name then note of a later row", {row("Kick", 36), row("A:B", 38), row("Tom", 300)}},
        {"note before name in one row", {row("A:B", -1)}},
        {"controller value", {row("Kick", 36, 128)}},
        {"group pad name", {row("Kick", 36, {}, {}, "g", "bad/pad")}},
        {"group articulation", {row("Kick", 36, {}, "Open", "g", "Pad"), row("Kick", 37, {}, "Shut", "g", "Pad")}},
        {"group pad differs", {row("Hat", 42, {}, "Open", "g", "Pad"), row("Hat", 44, {}, "Open", "g", "Other")}},
        {"row before group",
         {row("Hat", 42, {}, "Open", "g", "Pad"), row("Hat", 44, {}, "Shut", "g", "Pad"), row("x|y", 50)}},
        {"controller ranges only", {row("Hat", 42, 10, "Open"), row("Hat", 44, 10, "Open")}},
        {"ranges too close", {row("Hat", 42, 10, "Open"), row("Hat", 44, 11, "Open")}},
    };
    for (const auto& [label, rows] : cases)
    {
        // Stays empty when the list holds no matching issue, and firstRowProblem must then return
        // an empty string as well.
        juce::String expected;
        // The expected text is taken from the full validation rather than written out, leaving out
        // issues of the whole table and controller range rules.
        for (const auto& issue : validateBulkCaptureInstruments(rows))
            if (issue.column != Column::none && !issue.controllerRangeRule)
            {
                expected = issue.message;
                break;
            }
        EXPECT_EQ(firstRowProblem(rows), expected) << label;
    }
}
