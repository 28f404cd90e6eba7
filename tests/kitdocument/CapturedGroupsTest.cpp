/*
 * Checks how a newly captured sound is added to a kit: which instrument it joins, how the
 * controller ranges of its group are worked out, and which requests are refused with which
 * message. The fixture writes the sound files into a temporary folder, passes the kit as JSON text
 * to addCapturedSound and gets a new document back. The tests turn that document into one short
 * line and compare it, or compare the text of the error. Captured values run from 0 to 127, while
 * the ranges in the kit run from 0 to 100.
 */
#include <gtest/gtest.h>

#include "common/Json.h"
#include "kitdocument/CapturedGroups.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitFixtures.h"
#include "support/Errors.h"
#include "support/TempFolder.h"

namespace
{
using kitdocument::CapturedGroupSound;
using kovani::test::errorOf;
using kovani::test::parse;

// Each test gets its own temporary folder, so sound files made by one test are not there for the
// next.
class CapturedGroups : public ::testing::Test
{
protected:
    std::filesystem::path sound(const std::string& name)
    {
        // The name goes into the path as given, so "../sounds/s" leads to the same file as "s" by
        // another spelling.
        const auto file = folder / ("Kit/sounds/" + name + ".k-studio");
        // A file already there is kept, which lets a test put its own content in place before
        // calling add.
        if (!std::filesystem::exists(file))
            kovani::test::writeSoundProject(file, "[]");
        return file;
    }

    // Creates every sound in the list and the captured file itself before the call, so a refusal
    // seen through add is not about a missing file. An empty list stands for a sound captured
    // alone; a nullopt value is a sound without a captured position.
    rapidjson::Document add(const std::string& kitJson, const std::string& file, const juce::String& instrument,
                            const juce::String& mapping,
                            const std::vector<std::pair<std::string, std::optional<int>>>& list,
                            const juce::String& shared = {})
    {
        std::vector<CapturedGroupSound> group;
        for (const auto& [name, value] : list)
            group.push_back({sound(name), value});
        const auto kit = parse(kitJson);
        return kitdocument::addCapturedSound(kit, kitFile, sound(file), instrument, mapping, group, shared);
    }

    // Each instrument's articulations as "name[lower-upper]", the sound file's stem as the name.
    static std::string describe(const rapidjson::Value& kit)
    {
        std::string out;
        for (const auto& instrument : kit["instruments"].GetArray())
        {
            out += out.empty() ? "" : " | ";
            out += std::string(instrument["name"].GetString()) + ":";
            for (const auto& a : instrument["articulations"].GetArray())
            {
                out += " " + std::filesystem::path(a["soundPath"].GetString()).stem().string();
                // A sound in a shared group is shown with the group after an at sign, as in
                // "f@grp[0-33]".
                if (a.HasMember("mappingGroup"))
                    out += "@" + std::string(a["mappingGroup"].GetString());
                // No brackets means the member is absent, so the expected "Snare: s100" also
                // proves that a lone sound gets no range.
                if (a.HasMember("ctrlRange"))
                    out += "[" + std::to_string(a["ctrlRange"][0].GetInt()) + "-" +
                           std::to_string(a["ctrlRange"][1].GetInt()) + "]";
            }
        }
        return out;
    }

    kovani::test::TempFolder folder;
    // Built from folder, so it must stay declared after it: members are initialised in the order
    // of declaration.
    std::filesystem::path kitFile = folder / "Kit/Kit.k-studio-kit";
};

TEST_F(CapturedGroups, EachFinishedSoundRebuildsItsGroupByCapturedPosition)
{
    // The spaces around the instrument name must be gone in the kit, as the next check shows.
    auto kit = add(R"({"name": "K", "instruments": []})", "s100", " Snare ", "CC", {{"s100", 100}});
    EXPECT_EQ(describe(kit), "Snare: s100");
    const auto& created = kit["instruments"][0];
    // The order of members counts too: name comes first in a new instrument.
    EXPECT_EQ(std::string(created.MemberBegin()->name.GetString()), "name");
    // 36 characters is the length of a UUID written with hyphens; only the length is checked.
    EXPECT_EQ(std::string(created["studioId"].GetString()).size(), 36u);
    EXPECT_EQ(std::string(created["articulations"][0]["soundPath"].GetString()), "sounds/s100.k-studio");
    EXPECT_TRUE(created.HasMember("image")) << "a new instrument gets a picture";

    // Feeds the last result back in as text, as if the kit had been saved and opened again. The
    // list holds the whole group so far, not only the new sound.
    const auto next = [&](const std::string& file, const std::vector<std::pair<std::string, std::optional<int>>>& list)
    {
        kit = add(jsonToString(kit), file, "Snare", "CC", list);
        EXPECT_TRUE(kitdocument::validate(kit));
    };
    // Sounds are sorted by value and the border lies midway between neighbours: (10 + 100) / 2 =
    // 55, and 55 of 127 is 43.3 percent, rounded to 43.
    next("s10", {{"s100", 100}, {"s10", 10}});
    EXPECT_EQ(describe(kit), "Snare: s10[0-43] s100[43-100]");
    // The old border at 43 is replaced by two new ones: 37 of 127 gives 29, and 82 of 127 gives
    // 64.6, rounded to 65.
    next("s64", {{"s100", 100}, {"s10", 10}, {"s64", 64}});
    EXPECT_EQ(describe(kit), "Snare: s10[0-29] s64[29-65] s100[65-100]");
}

// The snare kit is parsed afresh for each add, so no case sees the result of another. Instrument,
// mapping and group are matched without the spaces around them.
TEST_F(CapturedGroups, SoundsJoinTheirInstrumentAndMapping)
{
    const std::string snare = R"({"name": "K", "instruments": [{"name": "Snare", "articulations": [
        {"soundPath": "sounds/a.k-studio", "color": "", "mapping": "X", "ctrlRange": [0, 90]},
        {"soundPath": "sounds/b.k-studio", "color": "", "mapping": "X", "ctrlRange": [90, 100]}]}]})";
    // Alone into a ranged mapping: half of the last range.
    EXPECT_EQ(describe(add(snare, "c", "  Snare  ", "X", {})), "Snare: a[0-90] b[90-95] c[95-100]");
    // No mapping, no group: a plain articulation.
    EXPECT_EQ(describe(add(snare, "c", "Snare", "", {})), "Snare: a[0-90] b[90-100] c");
    // A sound without a captured value: no sorting, an even split in list order.
    const std::string kick = R"({"name": "K", "instruments": [{"name": "Kick", "articulations": [
        {"soundPath": "sounds/f.k-studio", "color": "", "mapping": "", "mappingGroup": "grp"},
        {"soundPath": "sounds/d.k-studio", "color": "", "mapping": "", "mappingGroup": "grp"}]}]})";
    sound("f");
    sound("d");
    // Three sounds share 100 evenly, with borders at 33.3 and 66.7 rounded to 33 and 67. Sorting
    // by value would have put e, with 1, before f, with 5.
    EXPECT_EQ(describe(add(kick, "e", "Kick", " ", {{"f", 5}, {"d", std::nullopt}, {"e", 1}}, " grp ")),
              "Kick: f@grp[0-33] d@grp[33-67] e@grp[67-100]");
    // An unknown instrument is added after the existing ones, and a group of one sound gets no
    // range even though it has a value.
    EXPECT_EQ(describe(add(snare, "c", "Tom", "Y", {{"c", 7}})), "Snare: a[0-90] b[90-100] | Tom: c");
}

TEST_F(CapturedGroups, RefusalsNameTheProblem)
{
    const std::string empty = R"({"name": "K", "instruments": []})";
    // The first two names differ only by a leading space and must count as the same name.
    const std::string twoSnares = R"({"name": "K", "instruments": [{"name": "Snare", "articulations": []},
        {"name": " Snare", "articulations": []}, {"name": "Kick", "articulations": []}]})";
    const std::string mappedX = R"({"name": "K", "instruments": [{"name": "Snare", "articulations": [
        {"soundPath": "sounds/old.k-studio", "color": "", "mapping": "X"},
        {"soundPath": "sounds/old2.k-studio", "color": "", "mapping": "", "mappingGroup": "g"}]}]})";
    // The last range is 3 wide, and whole numbers cannot split that into two ranges of at least 2.
    const std::string narrow = R"({"name": "K", "instruments": [{"name": "Snare", "articulations": [
        {"soundPath": "sounds/a.k-studio", "color": "", "mapping": "X", "ctrlRange": [0, 97]},
        {"soundPath": "sounds/b.k-studio", "color": "", "mapping": "X", "ctrlRange": [97, 100]}]}]})";
    std::vector<std::pair<std::string, std::optional<int>>> many;
    for (int i = 0; i < 51; ++i)
        many.emplace_back("m" + std::to_string(i), std::nullopt);
    // With s, the sound being added, the list has 52 entries. Ranges at least 2 wide fill 0 to 100
    // with 50 sounds.
    many.emplace_back("s", std::nullopt);

    // The lambdas hold the kits above by reference and run only in the loop below. Where a request
    // has more than one problem, the expected message also fixes which check comes first.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { add(R"({"name": "K", "sounds": []})", "s", "Snare", "X", {}); },
         "This kit needs conversion before it can be edited"},
        {[&] { add(empty, "s", "   ", "X", {}); }, "The captured articulation needs an instrument name"},
        {[&] { add(twoSnares, "s", "Snare", "X", {}); },
         "More than one instrument is named 'Snare'. Rename one before capturing into this kit."},
        {[&] {
             add(empty, "s", "Snare", "", {{"s", 1}});
         },
         "Controller capture ranges require an articulation mapping or shared group"},
        {[&] {
             // The borders fall at 10.5 and 11.5 of 127, which round to 8 and 9, so the middle
             // sound would get a range only 1 wide.
             add(empty, "s", "Snare", "X", {{"s", 10}, {"a", 11}, {"b", 12}});
         },
         "Captured CC positions create a controller range narrower than 2%. Space the CC values farther apart "
         "before capturing."},
        {[&] {
             // The value is refused although the nullopt beside it would mean an even split that
             // ignores values.
             add(empty, "s", "Snare", "X", {{"s", 128}, {"a", std::nullopt}});
         },
         "Captured controller values must be between 0 and 127."},
        {[&] {
             add(empty, "s", "Snare", "X", {{"s", -1}, {"a", 3}});
         },
         "Captured controller values must be between 0 and 127."},
        {[&] { add(empty, "s", "Snare", "X", many); },
         "A shared mapping can contain at most 50 sounds with CTRL ranges at least 2% wide."},
        {[&] {
             // Both entries lead to one file, so duplicates must be found by the file and not by
             // the spelling of its path.
             add(empty, "s", "Snare", "X", {{"s", 1}, {"../sounds/s", 50}});
         },
         "A captured sound occurs more than once in the controller group"},
        {[&] {
             add(empty, "s", "Snare", "X", {{"a", 1}, {"b", 50}});
         },
         "The current sound is missing from its captured controller group"},
        {[&] {
             // The kit's old sound has mapping X but is not in the list. b is not in the
             // instrument either, yet the message about the old sound must win.
             add(mappedX, "s", "Snare", "X", {{"s", 1}, {"b", 50}});
         },
         "Instrument 'Snare' already contains sounds mapped to 'X'. Remove or remap them before capturing this "
         "controller group."},
        {[&] {
             // The same refusal for a shared group: here old2 is the one in group g and outside
             // the list.
             add(mappedX, "s", "Snare", "", {{"s", 1}, {"b", 50}}, "g");
         },
         "Instrument 'Snare' already contains sounds in this shared group. Remove or regroup them before "
         "capturing this controller group."},
        {[&] {
             // b is listed as captured before, but the kit has no instrument holding it; only the
             // current sound may be new.
             add(empty, "s", "Snare", "X", {{"s", 1}, {"b", 50}});
         },
         "A previously captured controller sound is no longer in the destination instrument"},
        {[&] { add(narrow, "s", "Snare", "X", {}); },
         "The destination controller range is too narrow. Widen it before adding another sound."},
    };
    for (const auto& [run, message] : cases)
        EXPECT_EQ(errorOf(run), message);

    // Calls addCapturedSound directly, because add would create the file that has to be missing
    // here.
    EXPECT_EQ(
        errorOf([&]
                { kitdocument::addCapturedSound(parse(empty), kitFile, folder / "none.k-studio", "S", "X", {}, {}); }),
        "The captured sound file does not exist");
    // Written before add, which then leaves it alone. The text is valid JSON, so the refusal is
    // about its being an array and not about parsing.
    kovani::test::writeFile(folder / "Kit/sounds/list.k-studio", "[1, 2]");
    EXPECT_EQ(errorOf([&] { add(empty, "list", "S", "X", {}); }), "The captured file is not a sound project");
}
} // namespace
