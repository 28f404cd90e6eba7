#include <gtest/gtest.h>

#include <regex>

#include "kitdocument/ControllerRanges.h"
#include "kitdocument/MappingGroupEdits.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitFixtures.h"
#include "support/Errors.h"

namespace
{
using kovani::test::errorOf;

// Instruments written compactly: "A:X:0-50 B:X:50-100 C:@g1" is three articulations
// with sound paths A, B, C; A and B mapped to X with ranges, C unmapped in group g1.
// An instrument list is separated by " | ".
std::string articulationJson(const std::string& token)
{
    std::smatch m;
    static const std::regex form(R"(([^:]+):([^:@]*)(?:@([^:]+))?(?::(\d+)-(\d+))?)");
    if (!std::regex_match(token, m, form))
        throw std::runtime_error("bad token " + token);
    std::string json = R"({"soundPath": ")" + m[1].str() + R"(", "color": "", "mapping": ")" + m[2].str() + "\"";
    if (m[3].matched)
        json += R"(, "mappingGroup": ")" + m[3].str() + "\"";
    if (m[4].matched)
        json += R"(, "ctrlRange": [)" + m[4].str() + ", " + m[5].str() + "]";
    return json + "}";
}

rapidjson::Document kit(const std::string& text)
{
    std::string json = R"({"name": "K", "instruments": [)";
    std::size_t start = 0;
    int index = 0;
    while (start <= text.size())
    {
        auto end = text.find(" | ", start);
        if (end == std::string::npos)
            end = text.size();
        const auto part = text.substr(start, end - start);
        json += std::string(index > 0 ? ", " : "") + R"({"name": "I)" + std::to_string(index + 1) +
                R"(", "articulations": [)";
        ++index;
        std::size_t p = 0;
        bool first = true;
        while (p < part.size())
        {
            auto q = part.find(' ', p);
            if (q == std::string::npos)
                q = part.size();
            if (q > p)
            {
                json += (first ? "" : ", ") + articulationJson(part.substr(p, q - p));
                first = false;
            }
            p = q + 1;
        }
        json += "]}";
        start = end + 3;
    }
    return kovani::test::parse(json + "]}");
}

// The instruments back in the same compact form; group names longer than 8
// characters (fresh ones) print as "@new".
std::string describe(const rapidjson::Value& document)
{
    std::string out;
    for (const auto& instrument : document["instruments"].GetArray())
    {
        if (!out.empty())
            out += " | ";
        std::string part;
        for (const auto& a : instrument["articulations"].GetArray())
        {
            if (!part.empty())
                part += ' ';
            part += std::string(a["soundPath"].GetString()) + ":" + a["mapping"].GetString();
            if (a.HasMember("mappingGroup"))
            {
                const std::string group = a["mappingGroup"].GetString();
                part += "@" + (group.size() > 8 ? std::string("new") : group);
            }
            if (a.HasMember("ctrlRange"))
                part +=
                    ":" + std::to_string(a["ctrlRange"][0].GetInt()) + "-" + std::to_string(a["ctrlRange"][1].GetInt());
        }
        out += part;
    }
    return out;
}

rapidjson::Document copyOf(const rapidjson::Document& original)
{
    rapidjson::Document copy;
    copy.CopyFrom(original, copy.GetAllocator());
    return copy;
}

std::string removed(const std::string& before, int index)
{
    const auto original = kit(before);
    auto copy = copyOf(original);
    kitdocument::removeArticulation(copy, original, 0, index);
    EXPECT_TRUE(kitdocument::validate(copy)) << describe(copy);
    return describe(copy);
}

TEST(MappingGroupEdits, RemovingAnArticulationClosesTheGapInItsGroup)
{
    const std::string three = "A:X:0-33 B:X:33-66 C:X:66-100";
    EXPECT_EQ(removed(three, 0), "B:X:0-66 C:X:66-100");
    EXPECT_EQ(removed(three, 1), "A:X:0-33 C:X:33-100");
    EXPECT_EQ(removed(three, 2), "A:X:0-33 B:X:33-100");
    // The last partner keeps its mapping but not its range or group name.
    EXPECT_EQ(removed("A:X:0-50 B:X:50-100", 0), "B:X");
    EXPECT_EQ(removed("A:@g:0-50 B:@g:50-100 C:Y", 1), "A: C:Y");
    // A group without stored ranges gets explicit ones from its even split.
    EXPECT_EQ(removed("A:X B:X C:X D:Y", 1), "A:X:0-33 C:X:33-100 D:Y");
    EXPECT_EQ(removed("A:Y", 0), "");
}

TEST(MappingGroupEdits, NormalizingKeepsValidRangesAndRepairsTheRest)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A:X:0-40 B:X:40-70 C:X:70-90", "A:X:0-40 B:X:40-70 C:X:70-100"},
        {"A:X:0-40 B:X:45-70 C:X:70-100", "A:X:0-33 B:X:33-67 C:X:67-100"},
        {"A:X@g B:X", "A:X:0-50 B:X:50-100"},
        {"A:X:0-50 B:Y@g:10-20", "A:X B:Y"},
        {"A:@g B:@g C:", "A:@g:0-50 B:@g:50-100 C:"},
    };
    for (const auto& [before, after] : cases)
    {
        auto document = kit(before);
        kitdocument::normalizeMappingGroups(document["instruments"][0], document.GetAllocator());
        EXPECT_EQ(describe(document), after) << before;
    }

    // A stored pair written again changes nothing, not even the member order.
    auto document = kit("A:X:0-50 B:X:50-100");
    auto& first = document["instruments"][0]["articulations"][0];
    EXPECT_FALSE(kitdocument::setControllerRange(first, 0, 50, document.GetAllocator()));
    kitdocument::setMappingGroup(first, "", document.GetAllocator());
    EXPECT_EQ(std::string((first.MemberEnd() - 1)->name.GetString()), "ctrlRange");
}

struct MoveCase
{
    std::string before;
    int articulation;
    bool wholeGroup;
    std::string after;
    int arrived;
    bool sourceRemoved;
};

TEST(MappingGroupEdits, MovingToAnotherInstrumentSplitsTheLastRangeOfItsMapping)
{
    const std::vector<MoveCase> cases = {
        // A lone sound joins the destination's mapping by taking half of its last range.
        {"A:X | B:X:0-50 C:X:50-100", 0, false, "B:X:0-50 C:X:50-75 A:X:75-100", 2, true},
        {"A:X D:Y | B:X", 0, false, "D:Y | B:X:0-50 A:X:50-100", 1, false},
        // No match: it arrives without range or group name; its old group closes.
        {"A:Z:0-50 E:Z:50-100 | B:X", 0, false, "E:Z | B:X A:Z", 1, false},
        {"A:@g:0-50 E:@g:50-100 | B:X", 1, false, "A: | B:X E:", 1, false},
        // A whole group keeps its ranges and arrives as a block at the end.
        {"A:X:0-30 E:X:30-100 F:Y | B:Z", 0, true, "F:Y | B:Z A:X:0-30 E:X:30-100", 1, false},
        // A group name already used in the destination is replaced by a fresh one.
        {"A:@g E:@g | B:@g C:@g", 0, true, "B:@g C:@g A:@new E:@new", 2, true},
        {"A:@h E:@h | B:@g C:@g", 0, true, "B:@g C:@g A:@h E:@h", 2, true},
    };
    for (const auto& c : cases)
    {
        const auto original = kit(c.before);
        auto copy = copyOf(original);
        const auto moved =
            kitdocument::moveArticulationToInstrument(copy, original, 0, 1, c.articulation, c.wholeGroup);
        ASSERT_TRUE(moved) << c.before;
        EXPECT_EQ(describe(copy), c.after) << c.before;
        EXPECT_EQ(moved->index, c.arrived) << c.before;
        EXPECT_EQ(moved->sourceRemoved, c.sourceRemoved) << c.before;
        EXPECT_TRUE(kitdocument::validate(copy)) << c.before;
    }

    const auto narrow = kit("A:X | B:X:0-60 C:X:60-61 D:X:61-100");
    auto copy = copyOf(narrow);
    // The last member with mapping X is D (61-100); narrow only when that one is.
    EXPECT_TRUE(kitdocument::moveArticulationToInstrument(copy, narrow, 0, 1, 0, false));
    const auto tooNarrow = kit("A:X | B:X:0-99 C:X:99-100");
    copy = copyOf(tooNarrow);
    EXPECT_EQ(errorOf([&] { kitdocument::moveArticulationToInstrument(copy, tooNarrow, 0, 1, 0, false); }),
              "The destination controller range is too narrow. Widen it before adding another sound.");
    const auto taken = kit("A:X E:X | B:Y C:X");
    copy = copyOf(taken);
    EXPECT_EQ(errorOf([&] { kitdocument::moveArticulationToInstrument(copy, taken, 0, 1, 0, true); }),
              "The destination instrument already contains mapping 'X'. Move individual sounds to combine their "
              "controller ranges.");
    const auto single = kit("A:X | B:Y");
    copy = copyOf(single);
    EXPECT_FALSE(kitdocument::moveArticulationToInstrument(copy, single, 0, 1, 0, true));
}

TEST(MappingGroupEdits, SharingAMappingSplitsTheTargetsRange)
{
    const std::vector<std::tuple<std::string, int, int, std::string, int>> cases = {
        {"A:X B:Y", 1, 0, "A:X:0-50 B:X:50-100", 1},
        {"B:Y A:X", 0, 1, "A:X:0-50 B:X:50-100", 1},
        // A target without mapping takes the dragged sound's, and the group is normalized.
        {"A: B:Y:0-50 C:Y:50-100", 1, 0, "A:Y:0-33 B:Y:33-67 C:Y:67-100", 1},
        // Two unmapped sounds get one fresh group name.
        {"A: B:", 1, 0, "A:@new:0-50 B:@new:50-100", 1},
        {"A:@g:0-50 C:@g:50-100 B:", 2, 1, "A:@g:0-50 C:@g:50-75 B:@g:75-100", 2},
    };
    for (const auto& [before, dragged, target, after, index] : cases)
    {
        const auto original = kit(before);
        auto copy = copyOf(original);
        const auto result = kitdocument::shareArticulationMapping(copy, original, 0, dragged, target);
        ASSERT_TRUE(result) << before;
        EXPECT_EQ(*result, index) << before;
        EXPECT_EQ(describe(copy), after) << before;
        EXPECT_TRUE(kitdocument::validate(copy)) << before;
        if (after.find("@new") != std::string::npos)
        {
            EXPECT_EQ(std::string(copy["instruments"][0]["articulations"][0]["mappingGroup"].GetString()),
                      copy["instruments"][0]["articulations"][1]["mappingGroup"].GetString());
        }
    }
    const auto original = kit("A:X:0-1 C:X:1-100 B:Y");
    auto copy = copyOf(original);
    EXPECT_EQ(errorOf([&] { kitdocument::shareArticulationMapping(copy, original, 0, 2, 0); }),
              "This controller range is too narrow. Widen it before adding another sound.");
    EXPECT_FALSE(kitdocument::shareArticulationMapping(copy, original, 0, 1, 0)) << "already shared";
    EXPECT_FALSE(kitdocument::shareArticulationMapping(copy, original, 0, 2, 2));
}

TEST(MappingGroupEdits, UngroupingAndReorderingKeepGroupsContiguous)
{
    auto original = kit("A:X:0-33 B:X:33-66 C:X:66-100 D:Y");
    auto copy = copyOf(original);
    // The middle member leaves its group and goes to the end of the list.
    EXPECT_EQ(kitdocument::ungroupArticulation(copy, original, 0, 1, 4), 3);
    EXPECT_EQ(describe(copy), "A:X:0-33 C:X:33-100 D:Y B:");
    copy = copyOf(original);
    EXPECT_EQ(kitdocument::ungroupArticulation(copy, original, 0, 2, 0), 0);
    EXPECT_EQ(describe(copy), "C: A:X:0-33 B:X:33-100 D:Y");
    copy = copyOf(original);
    EXPECT_FALSE(kitdocument::ungroupArticulation(copy, original, 0, 3, 0)) << "not grouped";

    // A row moved within its group takes the range of its new place.
    copy = copyOf(original);
    EXPECT_EQ(kitdocument::reorderArticulation(copy, 0, 0, 2), 1);
    EXPECT_EQ(describe(copy), "B:X:0-33 A:X:33-66 C:X:66-100 D:Y");
    copy = copyOf(original);
    EXPECT_FALSE(kitdocument::reorderArticulation(copy, 0, 1, 2)) << "its own place";

    // Groups move as blocks; the place right after itself changes nothing.
    original = kit("A:X:0-50 D:Y B:X:50-100 E:Z");
    copy = copyOf(original);
    EXPECT_FALSE(kitdocument::reorderMappingGroup(copy, original, 0, 0, 1));
    EXPECT_FALSE(kitdocument::reorderMappingGroup(copy, original, 0, 0, 2)) << "inside a block";
    EXPECT_EQ(kitdocument::reorderMappingGroup(copy, original, 0, 0, 4), 2);
    EXPECT_EQ(describe(copy), "D:Y E:Z A:X:0-50 B:X:50-100");
    copy = copyOf(original);
    EXPECT_EQ(kitdocument::displayOrder(original["instruments"][0]), (std::vector<int>{0, 2, 1, 3}));
}

TEST(MappingGroupEdits, AMappingChangesForTheWholeGroup)
{
    const auto change = [](const std::string& before, int articulation, const std::string& mapping)
    {
        const auto original = kit(before);
        auto copy = copyOf(original);
        kitdocument::changeArticulationMapping(
            copy, 0, kitdocument::mappingGroupMembers(original["instruments"][0], articulation), mapping);
        EXPECT_TRUE(kitdocument::validate(copy));
        return describe(copy);
    };
    EXPECT_EQ(change("A:X:0-20 B:X:20-60 C:X:60-100", 1, "Z"), "A:Z:0-20 B:Z:20-60 C:Z:60-100");
    EXPECT_EQ(change("A:X:0-50 B:X:50-100", 0, ""), "A:@new:0-50 B:@new:50-100");
    EXPECT_EQ(change("A:X", 0, ""), "A:");
    EXPECT_EQ(change("A:Z B:Y:0-50 C:Y:50-100", 0, "Y"), "A:Y:0-33 B:Y:33-67 C:Y:67-100");
}
} // namespace
