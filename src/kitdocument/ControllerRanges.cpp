/*
 * Works out and edits the percentage ranges that sounds sharing one mapping divide between them,
 * kept as lists in which each upper limit is also the next lower limit. A group uses its stored
 * ranges when they are accepted and the even split otherwise, both when a range is looked up and
 * when one is edited. An edit collects the groups into lists, moves a boundary there and then
 * writes back the groups that differ. Captured controller values take a separate path, where the
 * midpoints between neighbouring positions become the boundaries.
 */
#include "kitdocument/ControllerRanges.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/Json.h"
#include "kitdocument/KitEdits.h"

namespace kitdocument
{
namespace
{
// Accepts a list that starts at 0, ends at 100, has no gap or overlap and gives each member at
// least 1 percent. The empty test comes first because front and back need an element.
bool isContiguous(const ControllerRangeList& ranges)
{
    if (ranges.empty() || ranges.front().first != 0 || ranges.back().second != 100)
        return false;
    int expectedLower = 0;
    for (const auto& [lower, upper] : ranges)
    {
        if (lower != expectedLower || lower >= upper || upper > 100)
            return false;
        expectedLower = upper;
    }
    return true;
}
} // namespace

ControllerRangeList evenControllerRanges(std::size_t count)
{
    // Beyond 100 sounds some ranges would have equal lower and upper limits, as limits are whole
    // percentages.
    if (count > 100)
        throw std::runtime_error(
            "A controller mapping can contain at most 100 sounds with distinct percentage ranges.");
    ControllerRangeList ranges;
    ranges.reserve(count);
    // Adding half the count before dividing rounds to the nearest percent. Three sounds give 1/3,
    // 101/3, 201/3 and 301/3, so 0 to 33, 33 to 67 and 67 to 100. Each upper limit uses the same
    // sum as the next lower one, so no gap can appear. A count of zero skips the loop and its
    // division.
    const auto half = count / 2;
    for (std::size_t i = 0; i < count; ++i)
        ranges.emplace_back(static_cast<int>((half + 100 * i) / count),
                            static_cast<int>((half + 100 * i + 100) / count));
    return ranges;
}

ControllerRange articulationControllerRange(const rapidjson::Value& instrument, int articulationIndex)
{
    const auto members = mappingGroupMembers(instrument, articulationIndex);
    if (members.size() < 2)
        return {0, 100};

    ControllerRangeList ranges;
    if (!readGroupControllerRanges(instrument["articulations"], members, ranges))
        ranges = evenControllerRanges(members.size());
    // The last member is taken to reach 100 whatever its stored upper limit says, so the top of
    // the controller's travel belongs to a sound.
    ranges.back().second = 100;

    // Members and ranges run in the same order, so the articulation's position among the members
    // selects its range.
    const auto position = std::find(members.begin(), members.end(), static_cast<std::uint32_t>(articulationIndex));
    return ranges[static_cast<std::size_t>(position - members.begin())];
}

bool controllerRangesLinked(const rapidjson::Value& instrument)
{
    // FindMember may be called only on a JSON object, so other values get the default answer
    // first.
    if (!instrument.IsObject())
        return true;
    const auto link = instrument.FindMember("linkCtrlRanges");
    return link == instrument.MemberEnd() || !link->value.IsBool() || link->value.GetBool();
}

// Boundary k separates range k - 1 from range k, so the outer limits 0 and 100 cannot be moved.
// For 0-33, 33-67, 67-100, moving boundary 1 to 90 stops at 66, which leaves the second range 1
// percent. A linked group 0-50, 50-100 then gets 66 as well.
bool moveControllerBoundary(std::vector<ControllerRangeList>& groups, std::size_t group, std::size_t boundary,
                            int value, bool linked)
{
    if (group >= groups.size() || boundary == 0 || groups[group].size() < 2 || boundary >= groups[group].size())
        return false;

    std::vector<std::size_t> considered{group};
    if (linked)
        for (std::size_t other = 0; other < groups.size(); ++other)
            if (other != group && groups[other].size() > boundary)
                considered.push_back(other);

    // Narrows the permitted window over all groups involved before any is changed, so a false
    // return leaves every list as it was.
    int lowest = 0;
    int highest = 100;
    for (const auto index : considered)
    {
        const auto& ranges = groups[index];
        if (!isContiguous(ranges))
            return false;
        lowest = std::max(lowest, ranges[boundary - 1].first + 1);
        highest = std::min(highest, ranges[boundary].second - 1);
    }
    // Linked groups can leave no common position. For boundary 2, the lists 0-10, 10-20, 20-60,
    // 60-100 and 0-70, 70-80, 80-100 need at most 59 and at least 71.
    if (lowest > highest)
        return false;

    const int target = std::clamp(value, lowest, highest);
    bool changed = false;
    for (const auto index : considered)
    {
        auto& ranges = groups[index];
        changed = changed || ranges[boundary - 1].second != target;
        ranges[boundary - 1].second = target;
        ranges[boundary].first = target;
    }
    return changed;
}
} // namespace kitdocument

namespace kovani::pluginhost
{
kitdocument::ControllerRangeList controllerRangesFromCapturedValues(std::vector<int> values)
{
    if (values.empty())
        return {};
    // Sorting puts equal values side by side and the smallest in front, so the checks below need
    // one pass. The result follows this order, not the caller's, so callers must match sounds to
    // ranges by ascending value.
    std::sort(values.begin(), values.end());

    const auto outOfRange = [] { return std::runtime_error("Captured controller values must be between 0 and 127."); };
    if (values.front() < 0 || values.front() > 127)
        throw outOfRange();
    for (std::size_t j = 1; j < values.size(); ++j)
    {
        if (values[j] > 127)
            throw outOfRange();
        if (values[j] == values[j - 1])
            throw std::runtime_error("Sounds sharing an articulation mapping need different captured CC values.");
    }

    kitdocument::ControllerRangeList ranges;
    ranges.reserve(values.size());
    int lower = 0;
    for (std::size_t j = 1; j <= values.size(); ++j)
    {
        // The boundary is the midpoint of two neighbouring values turned from 0-127 into percent;
        // adding 63 before dividing by 127 rounds to nearest. Values 0, 64 and 127 give 3263/127 =
        // 25 and 9613/127 = 75, so 0-25, 25-75 and 75-100. Values 0 and 2 put the boundary at 1,
        // which is refused as too narrow.
        const int upper = j == values.size() ? 100 : ((values[j - 1] + values[j]) * 50 + 63) / 127;
        if (upper - lower < 2)
            throw std::runtime_error("Captured CC positions create a controller range narrower than 2%. Space the CC "
                                     "values farther apart before capturing.");
        ranges.emplace_back(lower, upper);
        lower = upper;
    }
    return ranges;
}
} // namespace kovani::pluginhost

namespace kitdocument
{
// The articulation must be a JSON object, and the allocator must be that of its document, because
// the new pair lives in that memory.
bool setControllerRange(rapidjson::Value& articulation, int lower, int upper,
                        rapidjson::Document::AllocatorType& allocator)
{
    ControllerRange stored;
    if (readControllerRange(articulation, stored) && stored == ControllerRange{lower, upper})
        return false;
    rapidjson::Value pair(rapidjson::kArrayType);
    pair.PushBack(lower, allocator).PushBack(upper, allocator);
    if (auto found = articulation.FindMember("ctrlRange"); found != articulation.MemberEnd())
        found->value = std::move(pair);
    else
        articulation.AddMember("ctrlRange", pair, allocator);
    return true;
}

bool moveArticulationControllerLimit(rapidjson::Value& instrument, int articulation, bool lowerLimitMoved, int value,
                                     rapidjson::Document::AllocatorType& allocator)
{
    if (mappingGroupMembers(instrument, articulation).size() < 2)
        return false;

    auto& articulations = instrument["articulations"];
    // Marks articulations whose group is already collected, so each group enters the lists once,
    // at its first member.
    std::vector<bool> placed(articulations.Size(), false);
    std::vector<std::vector<std::uint32_t>> memberLists;
    std::vector<ControllerRangeList> lists;
    std::size_t group = 0;
    for (rapidjson::SizeType index = 0; index < articulations.Size(); ++index)
    {
        if (placed[index])
            continue;
        auto members = mappingGroupMembers(instrument, static_cast<int>(index));
        for (const auto member : members)
            placed[member] = true;
        if (members.size() < 2)
            continue;
        ControllerRangeList ranges;
        if (!readGroupControllerRanges(articulations, members, ranges))
            ranges = evenControllerRanges(members.size());
        ranges.back().second = 100;
        if (std::find(members.begin(), members.end(), static_cast<std::uint32_t>(articulation)) != members.end())
            group = lists.size();
        memberLists.push_back(std::move(members));
        lists.push_back(std::move(ranges));
    }

    // A member's lower limit is the boundary with its own position and its upper limit the next
    // one. For the second of three members these are 1 and 2. The first member's lower and the
    // last member's upper limit are rejected by moveControllerBoundary.
    const auto& members = memberLists[group];
    auto boundary = static_cast<std::size_t>(
        std::find(members.begin(), members.end(), static_cast<std::uint32_t>(articulation)) - members.begin());
    if (!lowerLimitMoved)
        ++boundary;

    // Copied after the even splits are filled in, so filling them in does not count as a change. A
    // group whose boundary did move is written whole, including members that had no stored range.
    const auto before = lists;
    if (!moveControllerBoundary(lists, group, boundary, value, controllerRangesLinked(instrument)))
        return false;
    for (std::size_t g = 0; g < lists.size(); ++g)
    {
        if (lists[g] == before[g])
            continue;
        for (std::size_t m = 0; m < memberLists[g].size(); ++m)
            setControllerRange(articulations[memberLists[g][m]], lists[g][m].first, lists[g][m].second, allocator);
    }
    return true;
}

std::string narrowControllerRangeMessage(const std::string& mapping, const std::string& soundFileName)
{
    return "Controller range for mapping '" + mapping + "' (" + soundFileName + ") is narrower than " +
           std::to_string(minimumDeviceControllerRange) +
           "%. Widen this range before exporting so Kovani can preserve its limits.";
}

std::string narrowControllerRangeProblem(const rapidjson::Value& instrument)
{
    const auto& articulations = articulationsOf(instrument);
    for (rapidjson::SizeType j = 0; j < articulations.Size(); ++j)
    {
        const auto mapping = articulationMapping(articulations[j]);
        // An articulation alone in its group has the full 0 to 100, so it cannot be too narrow.
        if (mapping.empty() || mappingGroupMembers(instrument, static_cast<std::int32_t>(j)).size() < 2)
            continue;
        const auto [lower, upper] = articulationControllerRange(instrument, static_cast<int>(j));
        if (upper - lower < minimumDeviceControllerRange)
            return narrowControllerRangeMessage(
                mapping, std::filesystem::path(jsonTextMember(articulations[j], "soundPath")).filename().string());
    }
    return {};
}
} // namespace kitdocument
