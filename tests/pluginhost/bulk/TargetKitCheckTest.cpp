/*
 * Runs checkBulkCaptureTargetKit on kits written as real files in temporary folders. Small
 * builders put the kit's JSON text together, and a table pairs each kit and the rows to capture
 * with the sentence the check must fail with, or with an empty string when it must let the capture
 * start. Further tests cover a kit file that does not exist and the list of used sound names the
 * check returns when it passes.
 */
#include "pluginhost/bulk/BulkFixtures.h"
#include "pluginhost/bulk/TargetKitCheck.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kovani::pluginhost;
using kovani::test::errorOf;
using kovani::test::row;
using kovani::test::TempFolder;
using kovani::test::writeFile;
namespace fs = std::filesystem;

namespace
{
// n articulations with the mapping, the last one with the controller range from `lower`
// (a JSON number as written) to 100.
std::string articulations(int n, const std::string& mapping, const std::string& lower)
{
    // For n = 2, "Open" and "97" the result is
    // [{"mapping":"Open","ctrlRange":[0,100]},{"mapping":"Open","ctrlRange":[97,100]}]. With n = 1
    // the single articulation is also the last one and takes `lower`.
    std::string text;
    // The mapping goes into the JSON without escaping, so it must not hold quotes or backslashes.
    for (int i = 0; i < n; ++i)
        text += (i == 0 ? "" : ",") + std::string(R"({"mapping":")") + mapping + R"(","ctrlRange":[)" +
                (i + 1 == n ? lower : "0") + ",100]}";
    return "[" + text + "]";
}

// Takes bounds that fit an int. Text such as "1e10" goes to the overload above and reaches the
// file exactly as written. A literal 0 lands here, because an exact int match beats the conversion
// to std::string.
std::string articulations(int n, const std::string& mapping, int lower)
{
    return articulations(n, mapping, std::to_string(lower));
}

// The second argument must be a complete JSON array, since it is pasted in as it stands.
std::string instrument(const std::string& name, const std::string& articulationArray = "[]")
{
    return R"({"name":")" + name + R"(","articulations":)" + articulationArray + "}";
}

// An empty list gives a kit with an empty instruments array, which is still a readable kit.
std::string kit(const std::vector<std::string>& instruments)
{
    std::string text;
    // The comma depends on text being empty, which works because an instrument's text never is.
    for (const auto& i : instruments)
        text += (text.empty() ? "" : ",") + i;
    return R"({"name":"Rock","instruments":[)" + text + "]}";
}

// Takes its row by value, so a case can switch off a fresh row inside the initializer list.
BulkCaptureInstrument disabled(BulkCaptureInstrument r)
{
    r.enabled = false;
    return r;
}

// The sentence quotes the row's name with its blanks trimmed: the row " SNARE " gives 'SNARE',
// although the kit spells it "Snare" and "snare ".
const std::string moreThanOne = "More than one instrument is named 'SNARE'. Rename one before capturing into this kit.";
const std::string alreadyContains =
    "Instrument 'HiHat' already contains mapping 'Open'. Its original capture CC values are unknown. Remove or "
    "remap those sounds, or use another instrument name, before capturing this CTRL group.";
// A last range of 96 to 100 spans 4 and passes, 97 to 100 spans 3 and is refused. A fractional
// bound loses its fraction first, so 96.9 counts as 96 and passes.
const std::string finalRange =
    "The final CTRL range for 'Open' must span at least 4% to add another sound. Widen it on the pads page before "
    "capturing.";
const std::string differentInstruments = "Mapping 'Hat' is assigned to different instruments. Use the same "
                                         "instrument name for sounds sharing a mapping so the kit can be exported.";
// Groups of 10 and 6 already fill the 16 places. A sound with a mapping of its own still fits,
// while one more for "ride bell" would be the 17th.
const std::string overLimit = "This capture would exceed Kovani's limit of 16 sounds in CTRL groups. Reduce the "
                              "selected controller positions before capturing.";
// Text that is no JSON, a root that is no object and a missing file share this sentence.
const std::string unreadable = "Could not read the destination kit before capture.";

// The kit is kept as raw text rather than as a parsed value, so a case can hold broken JSON.
struct KitCase
{
    const char* what;
    std::string kit;
    std::vector<BulkCaptureInstrument> rows;
    std::string expected; // empty: the capture may start
};

// The table is built on the first call, from inside a test, when the sentences above have long
// been constructed. In the last case both the shared "Hat" mapping and the doubled Snare are
// wrong. The Snare sentence wins although its row comes second, so the name check covers the rows
// before mapping owners are compared.
const std::vector<KitCase>& kitCases()
{
    static const std::vector<KitCase> cases = {
        {"not JSON", "{\"instruments\":", {row("Kick", 36)}, unreadable},
        {"not an object", "[]", {row("Kick", 36)}, unreadable},
        {"older kit without instruments", R"({"sounds":[]})", {row("Kick", 36, {}, "kick")}, ""},
        {"two instruments alike ignoring case and blanks",
         kit({instrument("Snare"), instrument("snare ")}),
         {row(" SNARE ", 38)},
         moreThanOne},
        {"a disabled row takes no part",
         kit({instrument("Snare"), instrument("snare ")}),
         {disabled(row("SNARE", 38))},
         ""},
        {"group of the kit with room left",
         kit({instrument("HiHat", articulations(2, "Open", 96))}),
         {row("HiHat", 46, 20, "Open")},
         ""},
        {"group of the kit with its last range too narrow",
         kit({instrument("HiHat", articulations(2, "Open", 97))}),
         {row("HiHat", 46, 20, "Open")},
         finalRange},
        // A hostile kit's bound is taken as the number it is, never converted past the integer range.
        {"a lower bound past the integer range",
         kit({instrument("HiHat", articulations(2, "Open", "1e10"))}),
         {row("HiHat", 46, 20, "Open")},
         finalRange},
        {"a lower bound just past 32 bits",
         kit({instrument("HiHat", articulations(2, "Open", "4294967393"))}),
         {row("HiHat", 46, 20, "Open")},
         finalRange},
        {"a lower bound past 64 bits",
         kit({instrument("HiHat", articulations(2, "Open", "18446744073709551615"))}),
         {row("HiHat", 46, 20, "Open")},
         finalRange},
        {"a lower bound far below zero",
         kit({instrument("HiHat", articulations(2, "Open", "-1e10"))}),
         {row("HiHat", 46, 20, "Open")},
         ""},
        {"a fractional bound counts by its whole part",
         kit({instrument("HiHat", articulations(2, "Open", "96.9"))}),
         {row("HiHat", 46, 20, "Open")},
         ""},
        {"a bound of 97 written with a point",
         kit({instrument("HiHat", articulations(2, "Open", "97.0"))}),
         {row("HiHat", 46, 20, "Open")},
         finalRange},
        {"a single matching articulation is no group",
         kit({instrument("HiHat", articulations(1, "Open", 99))}),
         {row("HiHat", 46, 20, "Open")},
         ""},
        {"shared rows into a mapping the kit holds",
         kit({instrument("HiHat", articulations(1, "Open", 0))}),
         {row("HiHat", 46, 20, "Open"), row("HiHat", 46, 90, "Open")},
         alreadyContains},
        {"shared rows through an explicit group",
         kit({instrument("HiHat", articulations(1, "Open", 0))}),
         {row("a", 46, 20, "Open", "g1", "HiHat"), row("b", 46, 90, "Open", "g1", "HiHat")},
         alreadyContains},
        {"mapping text compared exactly",
         kit({instrument("HiHat", articulations(2, "open", 99))}),
         {row("HiHat", 46, 20, "Open")},
         ""},
        {"a mapping owned by another instrument",
         kit({instrument("HiHat", articulations(1, "Hat", 0))}),
         {row("Cymbals", 49, {}, "Hat")},
         differentInstruments},
        {"owner names differing only in case",
         kit({instrument("HiHat", articulations(1, "Hat", 0))}),
         {row("hihat", 49, {}, "Hat")},
         ""},
        {"two rows of the capture disagreeing on the owner",
         kit({}),
         {row("HiHat", 46, {}, "Hat"), row("Cymbals", 49, {}, "Hat")},
         differentInstruments},
        {"groups of 10 and 6 plus a single sound",
         kit({instrument("Ride", articulations(10, "ride bell", 90)),
              instrument("Hat", articulations(6, "hihat bow", 90))}),
         {row("Crash", 49, {}, "crash-1-bow")},
         ""},
        {"groups of 10 and 6 plus one more in a group",
         kit({instrument("Ride", articulations(10, "ride bell", 90)),
              instrument("Hat", articulations(6, "hihat bow", 90))}),
         {row("Ride", 51, 120, "ride bell")},
         overLimit},
        {"the first failing check is reported: a row before the census",
         kit({instrument("Snare"), instrument("snare"), instrument("HiHat", articulations(1, "Hat", 0))}),
         {row("Cymbals", 49, {}, "Hat"), row("SNARE", 38)},
         moreThanOne},
    };
    return cases;
}
} // namespace

TEST(TargetKitCheck, RefusesWhatTheKitCannotTakeWithItsSentence)
{
    for (const auto& c : kitCases())
    {
        // Each case gets a folder of its own, so no kit is left over for the next one.
        TempFolder folder;
        writeFile(folder / "Rock.k-studio-kit", c.kit);
        // A failed expectation does not end the loop, so one run reports every wrong case by its
        // description.
        EXPECT_EQ(errorOf([&] { checkBulkCaptureTargetKit(fileAt(folder / "Rock.k-studio-kit"), c.rows); }), c.expected)
            << c.what;
    }
}

TEST(TargetKitCheck, MissingKitCannotBeRead)
{
    // The folder exists and stays empty, so the missing file is what makes the check fail.
    TempFolder folder;
    EXPECT_EQ(errorOf([&] { checkBulkCaptureTargetKit(fileAt(folder / "gone.k-studio-kit"), {row("Kick", 36)}); }),
              unreadable);
}

TEST(TargetKitCheck, UsedNamesComeFromSoundFilesAndTheNamesInsideThem)
{
    TempFolder folder;
    // Lies beside the Sounds folder and is referenced by its full path, unlike the other sounds
    // with their paths relative to the kit.
    const auto outside = folder / "elsewhere" / "Crash.k-studio";
    writeFile(folder / "Sounds" / "kick1.k-studio", R"({"name":"Kick A"})");
    // Differs from the first name in case alone, so the list below keeps "Kick A" and drops this
    // one.
    writeFile(folder / "Sounds" / "kick2.k-studio", R"({"name":"KICK A"})");
    // A sound that cannot be parsed still takes up its file name.
    writeFile(folder / "Sounds" / "broken.k-studio", "{\"name\":");
    // A lone \xe9 byte is not valid UTF-8, so the name inside is left out and the file name
    // remains.
    writeFile(folder / "Sounds" / "latin1.k-studio", "{\"name\":\"Caf\xe9\"}");
    writeFile(outside, R"({"name":"Crash Left"})");
    // A directory with a sound's suffix has nothing to read, yet its name counts as used.
    fs::create_directories(folder / "Sounds" / "folder.k-studio");
    // A FIFO named as a sound would block a plain read for ever.
    ASSERT_EQ(::mkfifo((folder / "Sounds" / "pipe.k-studio").c_str(), 0600), 0);
    writeFile(folder / "Rock.k-studio-kit",
              R"({"instruments":[{"name":"Kick","articulations":[{"soundPath":"Sounds/kick1.k-studio"},)"
              R"({"soundPath":"Sounds/kick2.k-studio"},{"soundPath":""},{"soundPath":"Sounds/pipe.k-studio"},)"
              R"({"soundPath":"Sounds/folder.k-studio"}]}],)"
              R"("sounds":[{"path":"Sounds/broken.k-studio"},{"path":"Sounds/latin1.k-studio"},)"
              R"({"path":"Sounds/missing.k-studio"},{"path":")" +
                  outside.string() + R"("}]})");

    // The row matches the kit's instrument, but "Kick" is not among the names, since instrument
    // names are not sound names.
    const auto names = checkBulkCaptureTargetKit(fileAt(folder / "Rock.k-studio-kit"), {row("Kick", 36)});
    // The comparison is exact in order and case: articulations come before the sounds list, and
    // each file name without its suffix comes before the name stored inside. The empty soundPath
    // adds nothing.
    EXPECT_EQ(names, juce::StringArray({"kick1", "Kick A", "kick2", "pipe", "folder", "broken", "latin1", "missing",
                                        "Crash", "Crash Left"}));
}
