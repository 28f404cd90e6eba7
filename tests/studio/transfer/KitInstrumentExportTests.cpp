/*
 * Checks how a kit document becomes the list of records the export works from, and which kits are
 * refused with which message. Most tests write kit text to a temporary folder through KitFixture,
 * read it back and build the records; sound list and selection are then derived from those
 * records. Successes and errors are both turned into text, so one table can hold accepted and
 * refused kits side by side. Where a kit breaks several rules, the expected message also fixes the
 * order in which the rules are checked. The last test covers the file-safe export name on its own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kitdocument/KitDocument.h"
#include "studio/transfer/KitInstrumentExport.h"
#include "KitJson.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::studio::buildKitInstrumentExports;
using kovani::studio::collectKitSoundFiles;
using kovani::studio::kitExportName;
using kovani::studio::KitInstrumentExport;
using kovani::studio::selectInstrumentExports;
using kovani::test::TempFolder;

using kovani::test::articulation;
using kovani::test::idA;
using kovani::test::idB;
using kovani::test::idC;
using kovani::test::idD;
using kovani::test::instrument;
using kovani::test::kit;

namespace
{
// Begins with the closing quote, because the expected text is put together as "Mapping '" plus the
// mapping's name plus this.
const std::string sharedMappingMessage =
    "' is assigned to more than one instrument. Keep sounds that share a mapping in the "
    "same instrument before exporting.";
const std::string tooManyMessage = "Controller groups exceed Kovani's limit of 16 sounds per kit. Reduce the number "
                                   "of sounds in controller groups before exporting.";

// One group of sounds sharing a mapping, with or without stored ranges.
std::vector<std::string> group(const std::string& mapping, int count, const std::vector<int>& boundaries = {})
{
    std::vector<std::string> articulations;
    for (int i = 0; i < count; ++i)
    {
        // Neighbouring sounds share a boundary, so count sounds need count + 1 values: {0, 40, 70}
        // gives [0, 40] and [40, 70]. With no boundaries the key is left out and the export has to
        // work out the ranges.
        std::string extra;
        if (!boundaries.empty())
            extra = R"(, "ctrlRange": [)" + std::to_string(boundaries[static_cast<std::size_t>(i)]) + ", " +
                    std::to_string(boundaries[static_cast<std::size_t>(i) + 1]) + "]";
        // The index in the file name keeps the sounds of a group apart, so an error can point at
        // one of them, such as "ride bell-1.k-studio".
        articulations.push_back(
            articulation("sounds/" + mapping + "-" + std::to_string(i) + ".k-studio", mapping, extra));
    }
    return articulations;
}

// A kit file written into a temporary folder and read back as the kit editor holds it.
class KitFixture
{
public:
    // Reading happens here, outside the catch in outcome(). A kit that is valid JSON but breaks
    // the schema gets through this step and is refused in build().
    explicit KitFixture(const std::string& json)
    {
        kovani::test::writeFile(kitFile(), json);
        document = kitdocument::readJsonFile(kitFile());
    }

    fs::path kitFile() const { return folder / "Rock" / "Rock.k-studio-kit"; }
    fs::path kitFolder() const { return folder / "Rock"; }
    // The kit file's path goes along with the document because relative sound paths are resolved
    // against its folder. The sounds themselves are never written, so building works on paths
    // alone.
    std::vector<KitInstrumentExport> build() const { return buildKitInstrumentExports(document, kitFile()); }

    // The build's message, or "ok" with the number of records.
    std::string outcome() const
    {
        // Only runtime_error counts as a refusal. Any other exception leaves this method and fails
        // the test.
        try
        {
            return "ok " + std::to_string(build().size());
        }
        catch (const std::runtime_error& error)
        {
            return error.what();
        }
    }

private:
    TempFolder folder;
    rapidjson::Document document;
};

// Gives "ok" followed by each kept record's instrumentIndex, or the error text. The numbers are
// positions in the kit, not in the result, so picking {4, 2} reads "ok 2 4".
std::string selectionOutcome(const std::vector<KitInstrumentExport>& instruments,
                             const std::vector<std::size_t>& indices)
{
    try
    {
        std::string text = "ok";
        for (const auto& record : selectInstrumentExports(instruments, indices))
            text += " " + std::to_string(record.instrumentIndex);
        return text;
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
}
} // namespace

TEST(KitInstrumentExport, RecordsCarryEveryInstrumentAndResolvedSounds)
{
    const auto absoluteSound = fs::path("/Library/Shared/Kick.k-studio");
    // Covers the path forms in one kit: "..", a doubled slash, a leading "./" and an absolute
    // path. Two instruments also have articulations without a sound.
    KitFixture fixture(kit({
        instrument("Snare",
                   {articulation("sounds/../Snare.k-studio", "snare"), articulation("", "snare rim"),
                    articulation("sounds//Rim.k-studio", "snare rimshot", R"(, "color": "#ff0000")")},
                   idA),
        instrument("Empty", {articulation("", ""), articulation("", "tom 1")}),
        instrument("Kick", {articulation(absoluteSound.string(), "kick"), articulation("./Click.k-studio", "")}, idB),
    }));

    const auto records = fixture.build();
    ASSERT_EQ(records.size(), 3u);

    EXPECT_EQ(records[0].name, "Snare");
    EXPECT_EQ(records[0].studioId, idA);
    EXPECT_EQ(records[0].instrumentIndex, 0u);
    // Three articulations were written, but "snare rim" has no sound and is dropped. Index 1 is
    // therefore the rimshot, which was third in the document.
    ASSERT_EQ(records[0].articulations.size(), 2u);
    // fs::path compares element by element, so the ".." has to be resolved in the record; an
    // unresolved path to the same file would not be equal.
    EXPECT_EQ(records[0].articulations[0].soundPath, fixture.kitFolder() / "Snare.k-studio");
    EXPECT_EQ(records[0].articulations[0].mapping, "snare");
    // A mapping with a single sound is no controller group and gets no range.
    EXPECT_FALSE(records[0].articulations[0].controllerRange);
    EXPECT_EQ(records[0].articulations[1].soundPath, fixture.kitFolder() / "sounds" / "Rim.k-studio");
    EXPECT_EQ(records[0].articulations[1].mapping, "snare rimshot");

    // Kept even without an exported articulation.
    EXPECT_EQ(records[1].name, "Empty");
    // The fixture leaves the "studioId" key out when no id is given, and the record then holds an
    // empty string.
    EXPECT_EQ(records[1].studioId, "");
    EXPECT_EQ(records[1].instrumentIndex, 1u);
    EXPECT_TRUE(records[1].articulations.empty());

    EXPECT_EQ(records[2].instrumentIndex, 2u);
    ASSERT_EQ(records[2].articulations.size(), 2u);
    // An absolute path is taken as it is, without the kit folder in front.
    EXPECT_EQ(records[2].articulations[0].soundPath, absoluteSound);
    EXPECT_EQ(records[2].articulations[1].soundPath, fixture.kitFolder() / "Click.k-studio");
    EXPECT_EQ(records[2].articulations[1].mapping, "");
}

TEST(KitInstrumentExport, RelativeKitFileResolvesAgainstCurrentFolder)
{
    // The document is parsed from text because the kit file named here does not exist; its path
    // serves only as the base for the sounds.
    const auto root = kitdocument::parseJsonText(kit({instrument("A", {articulation("s/../A.k-studio", "kick")})}),
                                                 "Rock.k-studio-kit");
    const auto records = buildKitInstrumentExports(root, fs::path("Kits") / "Rock.k-studio-kit");
    EXPECT_EQ(records[0].articulations[0].soundPath, fs::current_path() / "Kits" / "A.k-studio");
}

TEST(KitInstrumentExport, ControllerGroupsTakeTheirRanges)
{
    // Hats has no stored ranges, so 0 to 100 is split in three and rounded: 33.3 becomes 33 and
    // 66.7 becomes 67. Ride stores [0, 40] and [40, 70], but its last range is stretched to end at
    // 100.
    KitFixture fixture(kit({
        instrument("Hats", group("hihat bow", 3)),
        instrument("Ride", group("ride ping", 2, {0, 40, 70})),
        // A shared group without a mapping is no controller group.
        instrument("Toms", {articulation("a.k-studio", "", R"(, "mappingGroup": "g")"),
                            articulation("b.k-studio", "", R"(, "mappingGroup": "g")")}),
    }));
    const auto records = fixture.build();
    // The ranges of all instruments go into one flat list in document order, with (-1, -1)
    // standing for a sound without a range.
    std::vector<std::pair<int, int>> ranges;
    for (const auto& record : records)
        for (const auto& exported : record.articulations)
            ranges.push_back(exported.controllerRange.value_or(std::make_pair(-1, -1)));
    const std::vector<std::pair<int, int>> expected{{0, 33},   {33, 67}, {67, 100}, {0, 40},
                                                    {40, 100}, {-1, -1}, {-1, -1}};
    EXPECT_EQ(ranges, expected);
}

TEST(KitInstrumentExport, DeviceLimitsInDocumentOrder)
{
    // 4 snare and 12 crash sounds make exactly the 16 allowed, spread over two mappings. A fifth
    // snare sound makes 17.
    auto sixteen = group("snare", 4);
    const auto crashes = group("crash-1-bow", 12);
    sixteen.insert(sixteen.end(), crashes.begin(), crashes.end());
    auto seventeen = sixteen;
    seventeen.push_back(articulation("extra.k-studio", "snare"));

    // Each case pairs a kit with its message or "ok" and the record count. For the limit, only
    // mappings with several sounds count: 8 + 8 plus a lone "tom 1" stays at 16, while 8 + 7 + 2
    // gives 17. Sixteen sounds without stored ranges are about 6 wide each, so they pass the width
    // rule. In the last case the count is 18, but "kick" has a range of 0 to 1, and that is the
    // error reported.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"sounds": []})", "Convert this kit before exporting it."},
        // An articulation without a sound is left out, unless its range needs one.
        {kit({instrument("A", {articulation("", "kick")})}), "ok 1"},
        {kit({instrument("A", {articulation("a.k-studio", "hihat bow"), articulation("", "hihat bow")})}),
         "Choose a sound for every controller range before exporting mapping 'hihat bow'."},
        // One mapping per instrument; repeats inside one instrument are fine.
        {kit({instrument("A", {articulation("a.k-studio", "snare", R"(, "ctrlRange": [0, 50])"),
                               articulation("b.k-studio", "snare", R"(, "ctrlRange": [50, 100])")}),
              instrument("B", {articulation("", "kick"), articulation("c.k-studio", "snare")})}),
         "Mapping 'snare" + sharedMappingMessage},
        // A mapping used only without a sound registers nothing.
        {kit({instrument("A", {articulation("a.k-studio", "kick")}), instrument("B", {articulation("", "kick")})}),
         "ok 2"},
        {kit({instrument("A", {articulation("", "kick")}), instrument("B", {articulation("b.k-studio", "kick")})}),
         "ok 2"},
        // The missing sound is reported before the shared mapping.
        {kit({instrument("A", {articulation("a.k-studio", "tom 1")}),
              instrument("B", {articulation("", "tom 1"), articulation("b.k-studio", "tom 1")})}),
         "Choose a sound for every controller range before exporting mapping 'tom 1'."},
        // Widths: 2 is accepted, 1 is refused naming the sound file as written.
        {kit({instrument("A", {articulation("sounds/Hat.k-studio", "hihat bow", R"(, "ctrlRange": [0, 2])"),
                               articulation("sounds/Open.k-studio", "hihat bow", R"(, "ctrlRange": [2, 100])")})}),
         "ok 1"},
        {kit({instrument("A", {articulation("sounds/Hat.k-studio", "hihat bow", R"(, "ctrlRange": [0, 1])"),
                               articulation("sounds/Open.k-studio", "hihat bow", R"(, "ctrlRange": [1, 100])")})}),
         "Controller range for mapping 'hihat bow' (Hat.k-studio) is narrower than 2%. Widen this range before "
         "exporting so Kovani can preserve its limits."},
        {kit({instrument("A", group("ride bell", 2, {0, 99, 100}))}),
         "Controller range for mapping 'ride bell' (ride bell-1.k-studio) is narrower than 2%. Widen this range "
         "before exporting so Kovani can preserve its limits."},
        // At most 16 controller-group sounds per kit, counted across instruments.
        {kit({instrument("A", sixteen)}), "ok 1"},
        {kit({instrument("A", seventeen)}), tooManyMessage},
        {kit({instrument("A", group("snare", 8)), instrument("B", group("kick", 8)),
              instrument("C", {articulation("c.k-studio", "tom 1")})}),
         "ok 3"},
        {kit({instrument("A", group("snare", 8)), instrument("B", group("kick", 7)),
              instrument("C", group("tom 1", 2))}),
         tooManyMessage},
        // The width is checked before the count.
        {kit({instrument("A", group("snare", 16)), instrument("B", group("kick", 2, {0, 1, 100}))}),
         "Controller range for mapping 'kick' (kick-0.k-studio) is narrower than 2%. Widen this range before "
         "exporting so Kovani can preserve its limits."},
    };
    for (const auto& [json, expected] : cases)
    {
        KitFixture fixture(json);
        EXPECT_EQ(fixture.outcome(), expected) << json;
    }
}

TEST(KitInstrumentExport, SchemaErrorsPassThrough)
{
    // The articulation lacks its "soundPath" key, which is different from an empty sound: a
    // missing key breaks the schema, an empty one just means that no sound is chosen.
    const auto json = kit({instrument("A", {R"({"mapping": "kick"})"})});
    KitFixture fixture(json);
    std::string schemaMessage;
    try
    {
        // The expected text is taken from the validator itself, so this test holds when the
        // wording changes and fails only if the export alters or replaces the message.
        kitdocument::validate(kitdocument::parseJsonText(json, "Rock.k-studio-kit"));
    }
    catch (const std::runtime_error& error)
    {
        schemaMessage = error.what();
    }
    // Proves that the kit really is invalid; without a thrown error there would be no message to
    // compare with.
    ASSERT_FALSE(schemaMessage.empty());
    EXPECT_EQ(fixture.outcome(), schemaMessage);
}

TEST(KitInstrumentExport, SoundFilesListedOnceInOrderOfFirstUse)
{
    // B's first path takes a detour through ".." but resolves to the same file as A's first, so
    // four articulations give three files. Snare comes before Kick, which shows that the list is
    // not sorted by name.
    KitFixture fixture(kit({
        instrument("A", {articulation("sounds/Snare.k-studio", "snare"), articulation("Kick.k-studio", "kick")}),
        instrument("B", {articulation("sounds/../sounds/Snare.k-studio", "tom 1"), articulation("Tom.k-studio", "")}),
    }));
    const auto files = collectKitSoundFiles(fixture.build());
    const std::vector<fs::path> expected{fixture.kitFolder() / "sounds" / "Snare.k-studio",
                                         fixture.kitFolder() / "Kick.k-studio", fixture.kitFolder() / "Tom.k-studio"};
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(collectKitSoundFiles({}).empty());
}

TEST(KitInstrumentExport, SelectionKeepsChosenInstrumentsInKitOrder)
{
    // A and D share a.k-studio, and B has no studio identity. These two facts drive the refusals
    // below; E shows that an instrument without sounds can still be selected.
    KitFixture fixture(kit({
        instrument("A", {articulation("a.k-studio", "kick")}, idA),
        instrument("B", {articulation("b.k-studio", "snare")}),
        instrument("C", {articulation("c.k-studio", "tom 1")}, idC),
        instrument("D", {articulation("a.k-studio", "tom 2")}, idD),
        instrument("E", {}, idB),
    }));
    const auto records = fixture.build();

    // Repeats collapse and the order of picking is ignored. Valid indices are 0 to 4, and a single
    // 5 refuses the whole selection. Picking 0 without 3, or 3 without 0, splits the shared sound,
    // while {0, 3} takes both of its users. {2, 1} fails on B's missing identity.
    const std::pair<std::vector<std::size_t>, std::string> cases[] = {
        {{}, "Select one or more instrument pads to send."},
        {{2, 2, 4}, "ok 2 4"},
        {{4, 2}, "ok 2 4"},
        {{5}, "The instrument selection changed. Select the pads again."},
        {{2, 5}, "The instrument selection changed. Select the pads again."},
        {{2, 1}, "Reopen this kit to assign instrument identities before sending a selection."},
        {{0},
         "A selected instrument shares a sound with an unselected instrument. Select all instruments using that "
         "sound before sending."},
        {{3, 2},
         "A selected instrument shares a sound with an unselected instrument. Select all instruments using "
         "that sound before sending."},
        {{0, 3}, "ok 0 3"},
    };
    for (const auto& [indices, expected] : cases)
    {
        std::string label;
        for (const auto index : indices)
            label += std::to_string(index) + " ";
        EXPECT_EQ(selectionOutcome(records, indices), expected) << label;
    }

    // Picked as 3 then 0, the records come back in kit order, so D is at index 1 with its identity
    // and mapping intact.
    const auto kept = selectInstrumentExports(records, {3, 0});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].name, "D");
    EXPECT_EQ(kept[1].studioId, idD);
    EXPECT_EQ(kept[1].articulations[0].mapping, "tom 2");
}

TEST(KitInstrumentExport, ExportNameIsFileSafe)
{
    const fs::path kitFile = fs::path("/Kits") / "My Kit.k-studio-kit";
    // Unsafe characters are removed, not replaced, so "Live/1" becomes "Live1". An empty name, "."
    // or ".." falls back to the kit file's stem, and to "kit" if that is no use either. A name
    // made only of unsafe characters gives "kit" even though a kit file is there. For
    // "...k-studio-kit" the stem is "..", which is refused as well. fromUTF8 is needed because
    // JUCE's plain char constructor expects ASCII.
    const std::tuple<juce::String, fs::path, std::string> cases[] = {
        {"Rock: Live/1", kitFile, "Rock Live1"},
        {"Rock", {}, "Rock"},
        {"", kitFile, "My Kit"},
        {"", {}, "kit"},
        {"???", kitFile, "kit"},
        {juce::String::fromUTF8("Caf\xc3\xa9"), {}, "Caf\xc3\xa9"},
        // A name that would be the parent folder itself falls back.
        {".", kitFile, "My Kit"},
        {"..", kitFile, "My Kit"},
        {"..?", {}, "kit"},
        {"", fs::path("/Kits") / "...k-studio-kit", "kit"},
    };
    for (const auto& [name, file, expected] : cases)
        EXPECT_EQ(kitExportName(name, file), expected) << name << " " << file;
}
