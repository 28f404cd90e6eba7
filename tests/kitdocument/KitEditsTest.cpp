/*
 * Checks the edits made to a kit document in memory and the rules for writing it to disk, from
 * missing names and identities to stored paths, instrument order, pad layout and controller
 * limits. A test typically parses a small JSON kit, lets a kitdocument function change it in
 * place, then reads the members back or compares the exact error text. Where a function returns a
 * bool, true means that it changed the document, so a repeated call on a finished document must
 * return false. Tests that need files build them in a temporary folder, and the closing test
 * covers the cached summary of a sound project.
 */
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include <juce_core/juce_core.h>

#include "common/Json.h"
#include "kitdocument/ControllerRanges.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/SoundProjectSummary.h"
#include "support/Errors.h"
#include "support/TempFolder.h"
#include "kitdocument/KitFixtures.h"

namespace
{
using kovani::test::errorOf;
using kovani::test::parse;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

// Also takes a whole kit document, because a rapidjson Document is itself a Value. The member must
// exist and be a string, since RapidJSON asserts otherwise.
std::string nameOf(const rapidjson::Value& instrument)
{
    return instrument["name"].GetString();
}

TEST(KitEdits, WritesCrLfWithoutFinalLineEndAndKeepsTheOldFileOnFailure)
{
    TempFolder folder;
    const auto kit = folder / "My Kit.k-studio-kit";
    auto document = parse(R"({"name": "K", "instruments": [{"name": "Snare", "articulations": []}]})");
    kitdocument::writeKitFile(kit, document);
    const auto text = readFile(kit);
    // The exact text fixes the file format: four spaces of indent, CR LF between lines, an empty
    // array kept on one line and nothing after the closing brace.
    EXPECT_EQ(text, "{\r\n    \"name\": \"K\",\r\n    \"instruments\": [\r\n        {\r\n            \"name\": "
                    "\"Snare\",\r\n            \"articulations\": []\r\n        }\r\n    ]\r\n}");

    EXPECT_EQ(errorOf([&] { kitdocument::writeKitFile({}, document); }), "Kit file is not set");
    const auto blocked = folder / "blocked";
    // A folder that already has the kit's file name makes the write fail even for a user who may
    // write anywhere, so the test does not depend on permissions.
    std::filesystem::create_directories(blocked / "kit.k-studio-kit");
    EXPECT_EQ(errorOf([&] { kitdocument::writeKitFile(blocked / "kit.k-studio-kit", document); }),
              "Could not save kit: " + (blocked / "kit.k-studio-kit").string() +
                  ": Is a directory. Use Save Kit As... to save the kit in another folder.");
    EXPECT_EQ(readFile(kit), text);
    // A full disk is named as the reason.
    auto longer = parse(R"({"name": "A longer name", "instruments": []})");
    // The new document needs more than 20 bytes, so the write breaks off with EFBIG. The old kit
    // must still be there byte for byte afterwards, which rules out truncating the file in place.
    EXPECT_EQ(kovani::test::errorOfWithFileSizeLimit(20, [&] { kitdocument::writeKitFile(kit, longer); }),
              "Could not save kit: " + kit.string() + ": " + std::strerror(EFBIG) +
                  ". Use Save Kit As... to save the kit in another folder.");
    EXPECT_EQ(readFile(kit), text);
    // A document whose instruments member is not an array is refused before the existing file is
    // touched. The wording is left open here; it only has to be an error.
    EXPECT_FALSE(errorOf([&] { kitdocument::writeKitFile(kit, parse(R"({"instruments": 3})")); }).empty());
    EXPECT_EQ(readFile(kit), text);
}

TEST(KitEdits, PreparingAddsNameAndInstrumentsAndRefusesOlderKits)
{
    auto untitled = parse("{}");
    // With no kit path there is no file name to borrow, so the fixed name is used. With a path, as
    // further down, the name is the file name without its extension, and that file does not have
    // to exist.
    kitdocument::prepareKitDocument(untitled, {});
    EXPECT_EQ(nameOf(untitled), "Untitled Kit");
    EXPECT_TRUE(untitled["instruments"].IsArray());
    EXPECT_EQ(errorOf([&] { kitdocument::writeKitFile({}, untitled); }), "Kit file is not set");

    auto named = parse("{}");
    kitdocument::prepareKitDocument(named, "/kits/Rock Kit.k-studio-kit");
    EXPECT_EQ(nameOf(named), "Rock Kit");

    // A sounds member marks the older layout. The refusal has to come before anything is added, or
    // a kit that still needs conversion would be left with an empty instruments array beside its
    // sounds.
    auto older = parse(R"({"sounds": []})");
    EXPECT_EQ(errorOf([&] { kitdocument::prepareKitDocument(older, {}); }),
              "This kit needs conversion before it can be edited");
    EXPECT_FALSE(older.HasMember("instruments"));

    rapidjson::Document notObject;
    notObject.SetArray();
    EXPECT_EQ(errorOf([&] { kitdocument::prepareKitDocument(notObject, {}); }), "Invalid kit document");
}

TEST(KitEdits, IdentitiesAreAddedOnlyWhereMissing)
{
    auto kit = parse(R"({"instruments": [
        {"articulations": [], "studioId": "0b6c3a56-1f4e-4b8a-9d2e-7c1f0a9b8e21"},
        {"articulations": []}]})");
    // True reports that the document changed: the second instrument gets an identity while the
    // first keeps the one it had. Replacing an existing identity would break whatever refers to
    // it.
    EXPECT_TRUE(kitdocument::assignInstrumentIdentities(kit));
    EXPECT_STREQ(kit["instruments"][0]["studioId"].GetString(), "0b6c3a56-1f4e-4b8a-9d2e-7c1f0a9b8e21");
    const std::string added = kit["instruments"][1]["studioId"].GetString();
    ASSERT_EQ(added.size(), 36u);
    // In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group and holds
    // the version, 4 for a random one. Index 19 starts the fourth group, where the standard
    // variant allows 8, 9, a or b.
    EXPECT_EQ(added[14], '4');
    EXPECT_NE(std::string("89ab").find(added[19]), std::string::npos);
    EXPECT_EQ(added, juce::String(added).toLowerCase().toStdString());
    EXPECT_FALSE(kitdocument::assignInstrumentIdentities(kit));
    EXPECT_EQ(errorOf(
                  [&]
                  {
                      auto older = parse(R"({"sounds": []})");
                      kitdocument::assignInstrumentIdentities(older);
                  }),
              "Convert the kit before assigning instrument identities.");
}

TEST(KitEdits, NamesComeFromTheFirstSoundOrItsFileName)
{
    TempFolder folder;
    const auto kit = folder / "kit" / "Kit.k-studio-kit";
    // The sound files cover the sources of a name: a name member, no name member, text that is not
    // JSON, and a file reached through the home folder. The second and third fall back to the file
    // name without its extension.
    writeFile(folder / "kit" / "sounds" / "Snare Top.k-studio", R"({"name": "Snare Project"})");
    writeFile(folder / "kit" / "Kick.k-studio", R"({"audioFiles": []})");
    writeFile(folder / "kit" / "Broken.k-studio", "{not json");
    writeFile(folder / "home" / "Ride.k-studio", R"({"name": "Home Ride"})");
    ::setenv("HOME", (folder / "home").c_str(), 1);

    auto document = parse(R"({"instruments": [
        {"articulations": [{"soundPath": "", "mapping": ""}, {"soundPath": "sounds/Snare Top.k-studio", "mapping": ""}]},
        {"articulations": [{"soundPath": "Kick.k-studio", "mapping": ""}]},
        {"articulations": []},
        {"name": "   ", "articulations": [{"soundPath": "Broken.k-studio", "mapping": ""}]},
        {"name": "Keep", "articulations": [{"soundPath": "Kick.k-studio", "mapping": ""}]},
        {"articulations": [{"soundPath": "missing\\.k-studio", "mapping": ""}]},
        {"articulations": [{"soundPath": "~/Ride.k-studio", "mapping": ""}]}]})");
    // The first instrument skips its empty soundPath and takes the second articulation's project
    // name. A name of blanks counts as missing, while "Keep" stays although its sound could supply
    // one. Without a usable sound the name is the position counted from one, so index 2 becomes
    // "Instrument 3".
    EXPECT_TRUE(kitdocument::assignInstrumentNames(document, kit));
    const auto& instruments = document["instruments"];
    EXPECT_EQ(nameOf(instruments[0]), "Snare Project");
    EXPECT_EQ(nameOf(instruments[1]), "Kick");
    EXPECT_EQ(nameOf(instruments[2]), "Instrument 3");
    EXPECT_EQ(nameOf(instruments[3]), "Broken");
    EXPECT_EQ(nameOf(instruments[4]), "Keep");
    // The JSON text holds one backslash after unescaping, and it separates folders like a slash.
    // That leaves ".k-studio" as the file name, with no stem to use.
    EXPECT_EQ(nameOf(instruments[5]), "Instrument 6"); // nothing before the only dot
    EXPECT_EQ(nameOf(instruments[6]), "Home Ride");
    EXPECT_FALSE(kitdocument::assignInstrumentNames(document, kit));
}

TEST(KitEdits, PathsFollowOneRuleForEveryReader)
{
    ::setenv("HOME", "/home/drummer", 1);
    const std::filesystem::path kit = "/kits/rock/Rock.k-studio-kit";
    struct Case
    {
        const char* stored;
        const char* resolved;
    };
    // Resolving joins texts without tidying them, so "../x/a.png" keeps its dots. An empty text
    // stays empty instead of turning into the kit's folder, which would make an unset path look
    // like a set one.
    for (const auto& [stored, resolved] :
         std::initializer_list<Case>{{"snare.k-studio", "/kits/rock/snare.k-studio"},
                                     {"../x/a.png", "/kits/rock/../x/a.png"},
                                     {"/abs/a.k-studio", "/abs/a.k-studio"},
                                     {"~/Pictures/a.png", "/home/drummer/Pictures/a.png"},
                                     {"~", "/home/drummer"},
                                     {"", ""}})
        EXPECT_EQ(kitdocument::resolveKitFilePath(stored, kit).string(), resolved) << stored;
    // Without a kit file there is no folder to resolve against, so a relative path comes back as
    // it was.
    EXPECT_EQ(kitdocument::resolveKitFilePath("snare.k-studio", {}).string(), "snare.k-studio");

    TempFolder folder;
    const auto kitFile = folder / "kits" / "Kit.k-studio-kit";
    std::filesystem::create_directories(folder / "kits");
    std::filesystem::create_directories(folder / "sounds");
    // The reverse direction: a path is stored relative to the folder that holds the kit, climbing
    // with ".." where needed. Without a kit file the absolute path is kept.
    EXPECT_EQ(kitdocument::makeKitRelativePath(folder / "kits" / "a.k-studio", kitFile).string(), "a.k-studio");
    EXPECT_EQ(kitdocument::makeKitRelativePath(folder / "sounds" / "b.k-studio", kitFile).string(),
              "../sounds/b.k-studio");
    EXPECT_EQ(kitdocument::makeKitRelativePath(folder / "sounds" / "b.k-studio", {}), folder / "sounds" / "b.k-studio");
}

TEST(KitEdits, ColourTexts)
{
    EXPECT_EQ(kitdocument::colourText(0xff3388ffu), "ff3388ff");
    // Leading zeros are dropped, so the text can be shorter than eight digits and still parse to
    // the same number.
    EXPECT_EQ(kitdocument::colourText(0x0000ff12u), "ff12");
    EXPECT_EQ(kitdocument::parseColourText("ff3388ff"), 0xff3388ffu);
    // The hash sign is skipped and no alpha is filled in: six digits leave the top byte at zero.
    EXPECT_EQ(kitdocument::parseColourText("#3388ff"), 0x003388ffu);
    EXPECT_EQ(kitdocument::parseColourText("12ff3388ff"), 0xff3388ffu); // the last 32 bits count
    EXPECT_EQ(kitdocument::parseColourText(""), 0u);
}

TEST(KitEdits, MovingInstrumentsShiftsTheOnesBetween)
{
    const auto order = [](const rapidjson::Document& kit)
    {
        std::string names;
        for (const auto& instrument : kit["instruments"].GetArray())
            names += instrument["name"].GetString();
        return names;
    };
    const auto kitOf = [] {
        return parse(R"({"instruments": [{"name": "A"}, {"name": "B"}, {"name": "C"}, {"name": "D"}, {"name": "E"}]})");
    };
    auto forward = kitOf();
    // The target is the index the instrument has after the move. Taking B from 1 to 4 pulls C, D
    // and E one place forward; the move from 4 to 1 below pushes B, C and D one place back.
    kitdocument::moveInstrumentTo(forward, 1, 4);
    EXPECT_EQ(order(forward), "ACDEB");
    auto backward = kitOf();
    kitdocument::moveInstrumentTo(backward, 4, 1);
    EXPECT_EQ(order(backward), "AEBCD");
    // Arguments are the index to follow, then the move's source and target. For the move 1 to 4,
    // index 1 lands on 4, index 3 lies between and drops to 2, and index 0 is outside and stays.
    // For 4 to 1, index 2 rises to 3.
    EXPECT_EQ(kitdocument::movedInstrumentIndex(1, 1, 4), 4u);
    EXPECT_EQ(kitdocument::movedInstrumentIndex(3, 1, 4), 2u);
    EXPECT_EQ(kitdocument::movedInstrumentIndex(0, 1, 4), 0u);
    EXPECT_EQ(kitdocument::movedInstrumentIndex(2, 4, 1), 3u);
    EXPECT_EQ(errorOf([&] { kitdocument::moveInstrumentTo(forward, 5, 0); }), "Sound index is out of range");
}

TEST(KitEdits, PadGridAndDropSlots)
{
    struct Case
    {
        int width, columns, cell, margin;
    };
    // The numbers fit a gap of 8 between pads: 496 is 2 x 244 + 8, while 5000 stops at eight
    // columns with 8 x 618 + 7 x 8. At 1091, 4 x 266 + 3 x 8 gives 1088, and half of the 3 pixels
    // left over, rounded down, is the margin. A width of 243 still gets one column.
    for (const auto& [width, columns, cell, margin] : std::initializer_list<Case>{{243, 1, 243, 0},
                                                                                  {244, 1, 244, 0},
                                                                                  {496, 2, 244, 0},
                                                                                  {588, 2, 290, 0},
                                                                                  {1091, 4, 266, 1},
                                                                                  {5000, 8, 618, 0}})
    {
        const auto grid = kitdocument::padGrid(width);
        EXPECT_EQ(grid.columns, columns) << width;
        EXPECT_EQ(grid.cell, cell) << width;
        EXPECT_EQ(grid.margin, margin) << width;
    }
    // Two columns of 290, pads 181 high.
    EXPECT_EQ(kitdocument::padDropSlot(588, 5, 181, 10, 10), 0);
    // The second column starts at 290 + 8 = 298 and y 200 lies below the first row of 181, so this
    // is row 1, column 1: slot 1 x 2 + 1 = 3.
    EXPECT_EQ(kitdocument::padDropSlot(588, 5, 181, 300, 200), 3);
    EXPECT_EQ(kitdocument::padDropSlot(588, 5, 181, 295, 10), 1);   // inside the 4-pixel margin of slot 1
    EXPECT_EQ(kitdocument::padDropSlot(588, 5, 181, 400, 5000), 4); // far below: the nearest, the last
}

TEST(KitEdits, ControllerLimitMovesWriteOnlyTheGroupsThatChanged)
{
    auto kit = parse(R"({"instruments": [{"linkCtrlRanges": false, "articulations": [
        {"soundPath": "a", "mapping": "A", "ctrlRange": [0, 33]},
        {"soundPath": "b", "mapping": "A", "ctrlRange": [33, 67]},
        {"soundPath": "c", "mapping": "A", "ctrlRange": [67, 100]},
        {"soundPath": "d", "mapping": "B"},
        {"soundPath": "e", "mapping": "B"},
        {"soundPath": "f", "mapping": "Solo"}]}]})");
    auto& instrument = kit["instruments"][0];
    // Articulations with the same mapping share the range 0 to 100. The false selects the upper
    // limit, so articulation 0 goes from 0-33 to 0-60 and its neighbour's lower limit follows from
    // 33 to 60. Group B is unlinked and must not gain a ctrlRange member.
    EXPECT_TRUE(kitdocument::moveArticulationControllerLimit(instrument, 0, false, 60, kit.GetAllocator()));
    const auto rangeOf = [&](int a)
    {
        // Starts from an impossible range, so that a read which fills in nothing cannot pass for
        // an expected value.
        kitdocument::ControllerRange range{-1, -1};
        kitdocument::readControllerRange(instrument["articulations"][static_cast<rapidjson::SizeType>(a)], range);
        return range;
    };
    EXPECT_EQ(rangeOf(0), (kitdocument::ControllerRange{0, 60}));
    EXPECT_EQ(rangeOf(1), (kitdocument::ControllerRange{60, 67}));
    EXPECT_FALSE(instrument["articulations"][3].HasMember("ctrlRange"));
    // The only articulation of its mapping has no neighbour to share a boundary with, so nothing
    // moves and the result is false.
    EXPECT_FALSE(kitdocument::moveArticulationControllerLimit(instrument, 5, true, 10, kit.GetAllocator()));

    // Linked: the first boundary of B follows; B gets every range at its first change.
    instrument["linkCtrlRanges"].SetBool(true);
    // The true selects the lower limit of articulation 1, which is the boundary between the first
    // two of A. Its position among the boundaries is what links the groups: B's first boundary
    // moves to 40 as well.
    EXPECT_TRUE(kitdocument::moveArticulationControllerLimit(instrument, 1, true, 40, kit.GetAllocator()));
    EXPECT_EQ(rangeOf(0), (kitdocument::ControllerRange{0, 40}));
    EXPECT_EQ(rangeOf(3), (kitdocument::ControllerRange{0, 40}));
    EXPECT_EQ(rangeOf(4), (kitdocument::ControllerRange{40, 100}));
}

TEST(SoundProjectSummary, ReadsOnlyRegularFilesUnderTheCapAndCachesByTime)
{
    TempFolder folder;
    const auto project = folder / "Snare.k-studio";
    // The number among the mixer inputs is skipped, but the empty text is kept as an entry of its
    // own.
    writeFile(project, R"({"name": "Snare", "mixerInputs": ["Kick In", "", 3, "OH L"]})");
    auto summary = kitdocument::readSoundProjectSummary(project);
    EXPECT_TRUE(summary.readable);
    EXPECT_EQ(summary.name, std::optional<std::string>("Snare"));
    EXPECT_EQ(summary.mixerInputs, (std::vector<std::string>{"Kick In", "", "OH L"}));

    // A rewrite with a new time is read again.
    writeFile(project, R"({"name": "Snare 2"})");
    // Two writes in quick succession can share a timestamp. Moving the time on by five seconds
    // makes sure that the cached summary no longer matches.
    std::filesystem::last_write_time(project, std::filesystem::last_write_time(project) + std::chrono::seconds(5));
    EXPECT_EQ(kitdocument::readSoundProjectSummary(project).name, std::optional<std::string>("Snare 2"));

    const auto fifo = folder / "pipe.k-studio";
    // Opening a pipe for reading normally waits for a writer, and there is none here. /dev/zero
    // below would never reach an end, so the kind of file has to be checked before its content is
    // read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(kitdocument::readSoundProjectSummary(fifo).readable); // returns at once, never blocks
    EXPECT_FALSE(kitdocument::readSoundProjectSummary("/dev/zero").readable);
    EXPECT_FALSE(kitdocument::readSoundProjectSummary(folder.path()).readable);

    const auto huge = folder / "huge.k-studio";
    // The comma expression creates the file first and then hands its path to resize_file, which
    // needs an existing file. One byte over the cap is enough to be refused.
    std::filesystem::resize_file((writeFile(huge, "{}"), huge), kitdocument::maxSoundProjectBytes + 1);
    EXPECT_FALSE(kitdocument::readSoundProjectSummary(huge).readable);

    EXPECT_EQ(kitdocument::soundFileStem("/a/Snare Top.k-studio"), "Snare Top");
    // Differs from std::filesystem's stem(), which treats a leading dot as part of the name and
    // would return ".k-studio".
    EXPECT_EQ(kitdocument::soundFileStem("/a/.k-studio"), "");
}
} // namespace
