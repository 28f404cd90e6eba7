/*
 * Exercises the path of a kit document: reading JSON text from disk, validating it, writing it
 * back, and querying the mapping groups, controller ranges and audio file lists in it. The
 * validation rules run as a table that pairs each JSON text with the first message expected, or
 * with "valid". The file tests work in temporary folders and compare exact messages, because
 * reader, writer and validator report problems by throwing std::runtime_error. The accessor tests
 * parse small texts directly, without validating them first, so they also show what the accessors
 * do with values that validation refuses.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "KitFixtures.h"
#include "kitdocument/KitDocument.h"
#include "support/Errors.h"
#include "support/Fixtures.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using kovani::test::parse;
using kovani::test::readFile;
using kovani::test::TempFolder;
using kovani::test::writeFile;

namespace
{
// Turns the outcome of validate() into text, so one table can hold accepted and refused kits. Only
// std::runtime_error is caught; another exception type escapes and fails the test.
std::string validationMessage(const std::string& json)
{
    try
    {
        kitdocument::validate(parse(json));
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    // Reached when validate() did not throw; its return value is not looked at here.
    return "valid";
}

// Wraps a comma-separated list of articulations in a single instrument, which is why the expected
// messages begin with "Instrument 1".
std::string articulations(const std::string& list)
{
    return R"({"instruments": [{"name": "Hat", "articulations": [)" + list + "]}]}";
}

// Builds articulations that all share the mapping "hihat" and so form one group. The table uses it
// on both sides of the limit: 100 members pass, 101 are refused.
std::string repeatedMapping(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : ",") + R"({"soundPath": "a.k-studio", "mapping": "hihat"})";
    return articulations(list);
}

// One row of the table: the kit text and either the exact message or "valid".
struct ValidationCase
{
    std::string json;
    std::string expected;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as ValidationCase. It prints the message in place of a dump of the object's
// bytes.
void PrintTo(const ValidationCase& c, std::ostream* out)
{
    // The kit's hash keeps the names of cases with one message apart.
    *out << c.expected << " #" << std::hex << (std::hash<std::string>{}(c.json) & 0xffff);
}

class ValidationMessages : public testing::TestWithParam<ValidationCase>
{
};

// The whole message is compared, so the wording and the numbering from 1 are part of what is
// tested. The kit text is added to a failure because several rows expect the same message.
TEST_P(ValidationMessages, GivesTheFirstProblem)
{
    EXPECT_EQ(validationMessage(GetParam().json), GetParam().expected) << GetParam().json;
}

// Both ids have the accepted form: lowercase hex digits with hyphens in groups of 8, 4, 4, 4 and
// 12. The table shows uppercase, unhyphenated, braced and all-zero ids being refused. They are
// std::string so that they can be joined to the raw literals with +.
const std::string id1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string id2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Rows go from the kit inward to instruments, articulations and mapping groups. Some fix the order
// of checks: a lone sound with the range [50, 20] gets the message about group size, not the one
// about the range. Numbers must be written as whole numbers, so 0.0 is refused. In a group, each
// range starts where the one before ended: [0, 40] then [40, 90] is valid, since the end need not
// be 100, but [0, 40] then [50, 100] leaves a gap.
INSTANTIATE_TEST_SUITE_P(
    Kit, ValidationMessages,
    testing::Values(
        ValidationCase{R"({"instruments": []})", "valid"}, ValidationCase{R"({"sounds": []})", "valid"},
        ValidationCase{R"([])", "Kit must be an object."},
        ValidationCase{R"({"instruments": [], "instruments": []})", "Kit contains a repeated property."},
        ValidationCase{R"({})", "The kit must contain either sounds or instruments, but not both."},
        ValidationCase{R"({"instruments": [], "sounds": []})",
                       "The kit must contain either sounds or instruments, but not both."},
        ValidationCase{R"({"instruments": {}})", "Kit.instruments must be an array."},
        ValidationCase{R"({"sounds": 3})", "Kit.sounds must be an array."},
        ValidationCase{R"({"instruments": [{"articulations": []}, 4]})", "Instrument 2 must be an object."},
        ValidationCase{R"({"sounds": [{"path": 1}]})", "Sound 1.path must be text."},
        ValidationCase{R"({"sounds": [{}]})", "Sound 1.path must be text."},
        ValidationCase{R"({"sounds": [{"path": "a", "color": 5}]})", "Sound 1.color must be text."},
        ValidationCase{R"({"sounds": [{"path": "a", "mapping": ""}]})",
                       "Sound 1 mixes old sound properties with articulation properties."},
        ValidationCase{R"({"sounds": [{"path": "a", "soundPath": "b"}]})",
                       "Sound 1 mixes old sound properties with articulation properties."},
        ValidationCase{R"({"instruments": [{"name": 3, "articulations": []}]})", "Instrument 1.name must be text."},
        ValidationCase{R"({"instruments": [{"name": "Kick"}]})", "Instrument 1.articulations must be an array."},
        ValidationCase{R"({"instruments": [{"articulations": {}}]})", "Instrument 1.articulations must be an array."},
        ValidationCase{R"({"instruments": [{"studioId": 7, "articulations": []}]})",
                       "Instrument 1.studioId must be text."},
        ValidationCase{
            R"({"instruments": [{"studioId": "0F8FAD5B-D9CB-469F-A165-70867728950E", "articulations": []}]})",
            "Instrument 1.studioId must be a UUID."},
        ValidationCase{R"({"instruments": [{"studioId": "0f8fad5bd9cb469fa16570867728950e", "articulations": []}]})",
                       "Instrument 1.studioId must be a UUID."},
        ValidationCase{
            R"({"instruments": [{"studioId": "{0f8fad5b-d9cb-469f-a165-70867728950e}", "articulations": []}]})",
            "Instrument 1.studioId must be a UUID."},
        ValidationCase{
            R"({"instruments": [{"studioId": "00000000-0000-0000-0000-000000000000", "articulations": []}]})",
            "Instrument 1.studioId must be a UUID."},
        // Stray UTF-8 continuation bytes once made juce::Uuid write past its buffer.
        ValidationCase{"{\"instruments\": [{\"studioId\": \"00\xC1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
                       "\xB1\xB1\xB1\xB1\", \"articulations\": []}]}",
                       "Instrument 1.studioId must be a UUID."},
        ValidationCase{"{\"instruments\": [{\"studioId\": \"0f8fad5b-d9cb-469f-a165-70867728950\xC3\xA9\", "
                       "\"articulations\": []}]}",
                       "Instrument 1.studioId must be a UUID."},
        ValidationCase{
            R"({"instruments": [{"studioId": "0f8fad5b-d9cb-469f-a165-7086772895g0", "articulations": []}]})",
            "Instrument 1.studioId must be a UUID."},
        ValidationCase{
            R"({"instruments": [{"studioId": "0f8fad5b-d9cb-469f-a16570867728950e-", "articulations": []}]})",
            "Instrument 1.studioId must be a UUID."},
        ValidationCase{R"({"instruments": [{"studioId": ")" + id1 + R"(", "articulations": []}, {"studioId": ")" + id2 +
                           R"(", "articulations": []}]})",
                       "valid"},
        ValidationCase{R"({"instruments": [{"studioId": ")" + id1 + R"(", "articulations": []}, {"studioId": ")" + id1 +
                           R"(", "articulations": []}]})",
                       "Two instruments have the same Studio identity."},
        ValidationCase{R"({"instruments": [{"image": 1, "articulations": []}]})", "Instrument 1.image must be text."},
        ValidationCase{R"({"instruments": [{"imagePath": null, "articulations": []}]})",
                       "Instrument 1.imagePath must be text."},
        ValidationCase{R"({"instruments": [{"linkCtrlRanges": 1, "articulations": []}]})",
                       "Instrument 1.linkCtrlRanges must be true or false."},
        ValidationCase{R"({"instruments": [{"linkCtrlRanges": false, "articulations": []}]})", "valid"},
        ValidationCase{articulations(R"(7)"), "Instrument 1, articulation 1 must be an object."},
        ValidationCase{articulations(R"({"soundPath": "a", "mapping": "", "mapping": ""})"),
                       "Instrument 1, articulation 1 contains a repeated property."},
        ValidationCase{articulations(R"({"mapping": ""})"), "Instrument 1, articulation 1.soundPath must be text."},
        ValidationCase{articulations(R"({"soundPath": "a"})"), "Instrument 1, articulation 1.mapping must be text."},
        ValidationCase{articulations(R"({"soundPath": "a", "mapping": ""})"), "valid"},
        ValidationCase{articulations(R"({"soundPath": "a", "mapping": "", "color": 4})"),
                       "Instrument 1, articulation 1.color must be text."},
        ValidationCase{articulations(R"({"soundPath": "a", "mapping": "", "mappingGroup": 4})"),
                       "Instrument 1, articulation 1.mappingGroup must be text."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": ""}, {"soundPath": "a", "mapping": "", "mappingGroup": ""})"),
            "Instrument 1, articulation 2.mappingGroup must be nonempty text."},
        ValidationCase{repeatedMapping(100), "valid"},
        ValidationCase{repeatedMapping(101),
                       "Instrument 1, mapping 'hihat' cannot contain more than 100 controller ranges."},
        ValidationCase{
            articulations(R"({"soundPath": "a", "mapping": "", "ctrlRange": [0, 100]})"),
            "Instrument 1, articulation 1: controller ranges require at least two sounds in the same mapping group."},
        ValidationCase{
            articulations(R"({"soundPath": "a", "mapping": "", "ctrlRange": [50, 20]})"),
            "Instrument 1, articulation 1: controller ranges require at least two sounds in the same mapping group."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "ctrlRange": [0.0, 40]}, {"soundPath": "b", "mapping": "x", "ctrlRange": [40, 100]})"),
            "Instrument 1, articulation 1.ctrlRange must contain two whole percentages with 0 <= lower < upper <= "
            "100."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "ctrlRange": [0, 40]}, {"soundPath": "b", "mapping": "x", "ctrlRange": [40, 101]})"),
            "Instrument 1, articulation 2.ctrlRange must contain two whole percentages with 0 <= lower < upper <= "
            "100."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "ctrlRange": [0, 40, 50]}, {"soundPath": "b", "mapping": "x", "ctrlRange": [40, 100]})"),
            "Instrument 1, articulation 1.ctrlRange must contain two whole percentages with 0 <= lower < upper <= "
            "100."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "ctrlRange": [0, 40]}, {"soundPath": "b", "mapping": "x", "ctrlRange": [40, 90]})"),
            "valid"},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "ctrlRange": [0, 40]}, {"soundPath": "b", "mapping": "x", "ctrlRange": [50, 100]})"),
            "Instrument 1, mapping 'x' must start at 0% and have consecutive controller ranges in articulation order."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "ctrlRange": [10, 50]}, {"soundPath": "b", "mapping": "x", "ctrlRange": [50, 100]})"),
            "Instrument 1, mapping 'x' must start at 0% and have consecutive controller ranges in articulation order."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "ctrlRange": [0, 40]}, {"soundPath": "b", "mapping": "x"})"),
            "Instrument 1, mapping 'x' must save ctrlRange for every sound or omit it for every sound."},
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "", "mappingGroup": "g", "ctrlRange": [0, 40]}, {"soundPath": "b", "mapping": "", "mappingGroup": "g"})"),
            "Instrument 1, unmapped group must save ctrlRange for every sound or omit it for every sound."},
        // A trigger wins over the group name: one group whatever the names.
        ValidationCase{
            articulations(
                R"({"soundPath": "a", "mapping": "x", "mappingGroup": "g1", "ctrlRange": [0, 40]}, {"soundPath": "b", "mapping": "x", "mappingGroup": "g2", "ctrlRange": [40, 100]})"),
            "valid"}));

TEST(KitDocumentFile, ReadsAByteOrderMarkAndComments)
{
    TempFolder folder;
    const auto file = folder / "Rock.k-studio-kit";
    // The reader has to skip the three bytes of the mark and both comment styles, including a
    // comment after the closing brace.
    writeFile(file, "\xEF\xBB\xBF// my kit\n{\"instruments\": [] /* none yet */}\n// end\n");
    const auto kit = kitdocument::readJsonFile(file);
    // The only place where the return value of validate() is checked: a kit in the instruments
    // form gives true.
    EXPECT_TRUE(kitdocument::validate(kit));
}

TEST(KitDocumentFile, RefusesWhatIsNotOneJsonObject)
{
    TempFolder folder;
    // The file sits in a subfolder to show that the message names the file without its folder.
    const auto file = folder / "sub" / "Rock.k-studio-kit";
    // A parser that calls itself for each bracket could run out of stack at 200000 levels; this
    // text must end in the same ordinary error as the rest.
    const std::string deep(200000, '[');
    // Besides broken text, the list holds valid JSON that is no object, a second value after the
    // first, and a byte order mark with nothing behind it.
    for (const std::string& text :
         std::vector<std::string>{"", "[]", R"({"instruments": []} {})", "{\"a\": ", deep, "\xEF\xBB\xBF"})
    {
        writeFile(file, text);
        try
        {
            kitdocument::readJsonFile(file);
            // Reached only if the reader accepted the text. The output is cut to 40 characters
            // because one of the texts is 200000 long.
            ADD_FAILURE() << "accepted: " << text.substr(0, 40);
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "Invalid JSON in Rock.k-studio-kit");
        }
    }
    // A folder exists at its path but cannot be read as a file, so it gets the same message as a
    // missing file.
    fs::create_directory(folder / "folder.k-studio-kit");
    for (const std::string name : {"missing.k-studio-kit", "folder.k-studio-kit"})
    {
        try
        {
            kitdocument::readJsonFile(folder / name);
            ADD_FAILURE();
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(std::string(error.what()), "Cannot read " + name);
        }
    }
}

TEST(KitDocumentFile, AHostileKitGivesItsSentence)
{
    // The read stands outside errorOf, so it has to succeed: the bad id is for validate() to
    // refuse, not for the reader.
    const auto kit =
        kitdocument::readJsonFile(kovani::test::hostileFixture("kit-studioid-invalid-utf8.min.k-studio-kit"));
    EXPECT_EQ(kovani::test::errorOf([&] { kitdocument::validate(kit); }), "Instrument 1.studioId must be a UUID.");

    // Neither a FIFO nor a device blocks the reader, and a huge file is refused from its size.
    TempFolder folder;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // reader that did so would hang the test.
    ASSERT_EQ(::mkfifo((folder / "fifo.k-studio-kit").c_str(), 0600), 0);
    // The device is reached through a link, so the reader must judge what the link leads to, not
    // the link itself.
    fs::create_symlink("/dev/zero", folder / "zero.k-studio-kit");
    writeFile(folder / "huge.k-studio-kit", "{}");
    // Stretches the file to 2 GiB, far beyond the 64 MB limit, without writing that much data. The
    // wide type is needed because 2 << 30 does not fit in a 32-bit int.
    fs::resize_file(folder / "huge.k-studio-kit", std::uintmax_t{2} << 30);
    // Only the oversized file gets the extra reason; the other two share the plain message.
    for (const std::string name : {"fifo.k-studio-kit", "zero.k-studio-kit", "huge.k-studio-kit"})
        EXPECT_EQ(kovani::test::errorOf([&] { kitdocument::readJsonFile(folder / name); }),
                  "Cannot read " + name + (name == "huge.k-studio-kit" ? ": it is larger than 64 MB." : ""));
}

TEST(KitDocumentFile, WritesPrettyTextWithoutFinalLineBreak)
{
    TempFolder folder;
    const auto file = folder / "Rock.k-studio-kit";
    kitdocument::writeJsonFile(file, parse(R"({"name": "Rock", "instruments": []})"));
    // Members keep their order, the indent is four spaces, and an empty array stays on one line.
    EXPECT_EQ(readFile(file), "{\n    \"name\": \"Rock\",\n    \"instruments\": []\n}");
}

TEST(KitDocumentFile, ReplacingFollowsALinkKeepsTheModeAndLeavesNoTemporaryFile)
{
    TempFolder folder;
    const auto real = folder / "real.k-studio-kit";
    const auto link = folder / "link.k-studio-kit";
    writeFile(real, R"({"instruments": []})");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);

    // Writes through the link. Replacing the path as given would turn the link into an ordinary
    // file and leave the real kit with its old content.
    kitdocument::writeJsonFile(link, parse(R"({"name": "New", "instruments": []})"));

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_NE(readFile(real).find("New"), std::string::npos);
    // A newly created file would get its mode from the process defaults, so 0640 survives only if
    // the writer carries it over.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, fs::perms(0640));
    // Two entries are the real file and the link; a temporary file left behind would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST(KitDocumentFile, AFailedWriteLeavesTheOldKit)
{
    TempFolder folder;
    const auto file = folder / "Rock.k-studio-kit";
    const std::string original = R"({"instruments": []})";
    writeFile(file, original);

    rapidjson::Document bad(rapidjson::kObjectType);
    // JSON has no way to write NaN, so serializing fails, and it does so after the start of the
    // object has already been produced.
    bad.AddMember("gain", std::numeric_limits<double>::quiet_NaN(), bad.GetAllocator());
    // The inner handler checks the message and throws again, so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        {
            try
            {
                kitdocument::writeJsonFile(file, bad);
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "Cannot serialize Rock.k-studio-kit");
                throw;
            }
        },
        std::runtime_error);
    // The old kit must be intact byte for byte, so the target may not be emptied or opened for
    // writing before serializing has succeeded.
    EXPECT_EQ(readFile(file), original);

    // A folder at the target path makes the save itself fail, after serializing went well; the
    // system's reason then ends the message.
    fs::create_directory(folder / "taken.k-studio-kit");
    try
    {
        kitdocument::writeJsonFile(folder / "taken.k-studio-kit", parse("{}"));
        ADD_FAILURE();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Cannot save taken.k-studio-kit: Is a directory.");
    }
}

TEST(KitDocumentAccessors, MappingGroupMembers)
{
    // Sounds a and d share the mapping "x", and c and e share the group "g". Sound a names "g"
    // too, but its mapping decides, and b has neither.
    const auto instrument = parse(R"({"articulations": [
        {"soundPath": "a", "mapping": "x", "mappingGroup": "g"},
        {"soundPath": "b", "mapping": ""},
        {"soundPath": "c", "mapping": "", "mappingGroup": "g"},
        {"soundPath": "d", "mapping": "x"},
        {"soundPath": "e", "mapping": "", "mappingGroup": "g"}]})");
    using Members = std::vector<std::uint32_t>;
    // The result holds the indexes in rising order, including the one asked about, so any member
    // of a group gives the same list.
    EXPECT_EQ(kitdocument::mappingGroupMembers(instrument, 0), (Members{0, 3}));
    EXPECT_EQ(kitdocument::mappingGroupMembers(instrument, 3), (Members{0, 3}));
    // A sound with neither mapping nor group name forms a group of its own.
    EXPECT_EQ(kitdocument::mappingGroupMembers(instrument, 1), (Members{1}));
    EXPECT_EQ(kitdocument::mappingGroupMembers(instrument, 4), (Members{2, 4}));
    // The valid indexes are 0 to 4. One below, one above, or a value that is no instrument gives
    // an empty list, not an error.
    EXPECT_TRUE(kitdocument::mappingGroupMembers(instrument, -1).empty());
    EXPECT_TRUE(kitdocument::mappingGroupMembers(instrument, 5).empty());
    EXPECT_TRUE(kitdocument::mappingGroupMembers(parse("[]"), 0).empty());

    // The prefix keeps a mapping and a group of the same name apart. The empty key means
    // ungrouped, so two sounds with empty keys must not be taken for one group.
    EXPECT_EQ(kitdocument::mappingGroupKey(instrument["articulations"][0]), "mapping:x");
    EXPECT_EQ(kitdocument::mappingGroupKey(instrument["articulations"][2]), "group:g");
    EXPECT_EQ(kitdocument::mappingGroupKey(instrument["articulations"][1]), "");
    // A value that is no object counts as having no mapping.
    EXPECT_EQ(kitdocument::articulationMapping(parse("3")), "");
}

TEST(KitDocumentAccessors, ControllerRanges)
{
    // Starts with values that no case contains, so the next checks can tell whether the range was
    // written.
    kitdocument::ControllerRange range{-1, -1};
    // A reversed range is refused, yet its two numbers are still stored. Callers must go by the
    // return value and not by the contents of range.
    EXPECT_FALSE(kitdocument::readControllerRange(parse(R"({"ctrlRange": [40, 20]})"), range));
    EXPECT_EQ(range, (kitdocument::ControllerRange{40, 20}));
    EXPECT_TRUE(kitdocument::readControllerRange(parse(R"({"ctrlRange": [0, 100]})"), range));
    // 1e2 equals 100 but is parsed as a floating-point number, so it is refused. 4294967296 is 2
    // to the power 32; cut down to 32 bits it would become 0.
    EXPECT_FALSE(kitdocument::readControllerRange(parse(R"({"ctrlRange": [0, 1e2]})"), range));
    EXPECT_FALSE(kitdocument::readControllerRange(parse(R"({"ctrlRange": [0, 4294967296]})"), range));
    EXPECT_FALSE(kitdocument::readControllerRange(parse(R"({})"), range));

    const auto list = parse(R"([{"ctrlRange": [0, 30]}, {"ctrlRange": [50, 100]}, {"ctrlRange": [30, 50]}])");
    // The old entry shows that the call replaces the contents of the vector and does not append to
    // them.
    std::vector<kitdocument::ControllerRange> ranges{{9, 9}};
    // The ranges are taken in the order of the indexes, not of the list: 0, 2, 1 gives 0 to 30, 30
    // to 50, 50 to 100 without a gap.
    EXPECT_TRUE(kitdocument::readGroupControllerRanges(list, {0, 2, 1}, ranges));
    EXPECT_EQ(ranges, (std::vector<kitdocument::ControllerRange>{{0, 30}, {30, 50}, {50, 100}}));
    // In list order the second range starts at 50 where the first ended at 30, so the group is
    // refused.
    EXPECT_FALSE(kitdocument::readGroupControllerRanges(list, {0, 1, 2}, ranges));
    // No members is a success with no ranges, and what an earlier call left in the vector is
    // cleared.
    EXPECT_TRUE(kitdocument::readGroupControllerRanges(list, {}, ranges));
    EXPECT_TRUE(ranges.empty());
}

TEST(KitDocumentAccessors, ClassifyAudioFiles)
{
    // The result tells the layouts apart: 0 for no tracks, 1 for one filename per track, 2 for a
    // list of filenames per track.
    EXPECT_EQ(kitdocument::classifyAudioFiles(parse("[]")), 0);
    EXPECT_EQ(kitdocument::classifyAudioFiles(parse(R"(["a.wav", "b.wav"])")), 1);
    EXPECT_EQ(kitdocument::classifyAudioFiles(parse(R"([["a.wav"], ["b.wav", "c.wav"]])")), 2);
    // The first entry settles the layout and later ones are judged by it: after "a.wav" a number
    // is a bad long-WAV entry, while a list is a mix of layouts. Mixing is refused in both orders.
    const std::pair<const char*, const char*> failures[] = {
        {"{}", "audioFiles must be an array"},
        {R"(["a.wav", 3])", "long-WAV track entries must be filenames"},
        {R"([["a.wav"], [3]])", "individual-WAV track entries must be filenames"},
        {R"([["a.wav"], []])", "an individual-WAV track must contain at least one file"},
        {R"(["a.wav", ["b.wav"]])", "audioFiles cannot mix individual-WAV and long-WAV tracks"},
        {R"([["a.wav"], "b.wav"])", "audioFiles cannot mix individual-WAV and long-WAV tracks"},
    };
    for (const auto& [json, message] : failures)
    {
        // This function throws std::invalid_argument, which is not a std::runtime_error, so a
        // handler written for the reader or validator would not catch it.
        try
        {
            kitdocument::classifyAudioFiles(parse(json));
            ADD_FAILURE() << json;
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_STREQ(error.what(), message) << json;
        }
    }
}
} // namespace
