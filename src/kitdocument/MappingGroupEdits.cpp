/*
 * Edits articulation lists directly in the JSON tree, deriving group membership from each
 * articulation's mapping group key rather than from a stored member list. Edits that take both
 * `copy` and `kit` use the same indexes for both, so the two must match when the call starts; the
 * layout before the edit is then read from `kit` while `copy` changes. When a member leaves,
 * closeMappingGroupGap hands on its share of the range, while normalizeMappingGroups lays out
 * every group of an instrument afresh. Nothing is kept between calls, and the anonymous helpers do
 * the lookups and element moves.
 */
#include "kitdocument/MappingGroupEdits.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include "kitdocument/ControllerRanges.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/KitEdits.h"

namespace kitdocument
{
namespace
{
// Makes sure there is a list to edit: a missing "articulations" is added empty, and a value of
// another type is replaced by an empty array, which drops that value.
rapidjson::Value& articulationArray(rapidjson::Value& instrument, Allocator& allocator)
{
    auto found = instrument.FindMember("articulations");
    if (found == instrument.MemberEnd())
    {
        instrument.AddMember("articulations", rapidjson::Value(rapidjson::kArrayType), allocator);
        // AddMember can reallocate the member storage and so invalidate the iterator, hence the
        // second lookup.
        found = instrument.FindMember("articulations");
    }
    if (!found->value.IsArray())
        found->value.SetArray();
    return found->value;
}

// The returned reference points into the instruments array of the copy, so it is no longer valid
// once an instrument is erased there. A stale index ends in a message for the user instead of an
// out-of-range access.
rapidjson::Value& instrumentOf(rapidjson::Document& copy, std::size_t index)
{
    auto* instruments = instrumentsOf(copy);
    if (instruments == nullptr || index >= instruments->Size())
        throw std::runtime_error("The instrument is no longer in the kit.");
    return (*instruments)[static_cast<rapidjson::SizeType>(index)];
}

// Read-only counterpart for the kit before the edit, with the same refusal for a stale index.
const rapidjson::Value& instrumentOf(const rapidjson::Value& kit, std::size_t index)
{
    const auto* instruments = instrumentsOf(kit);
    if (instruments == nullptr || index >= instruments->Size())
        throw std::runtime_error("The instrument is no longer in the kit.");
    return (*instruments)[static_cast<rapidjson::SizeType>(index)];
}

// An absent member or a value that is not an object is left as it is. RemoveMember may change the
// order of the remaining members.
void removeMember(rapidjson::Value& object, const char* name)
{
    if (object.IsObject())
        object.RemoveMember(name);
}

void setMapping(rapidjson::Value& articulation, const std::string& mapping, Allocator& allocator)
{
    setStringMember(articulation, "mapping", mapping, allocator);
}

// Takes the elements out of the array in the given order of old indexes.
void reorderElements(rapidjson::Value& array, const std::vector<int>& order, Allocator& allocator)
{
    // rapidjson values cannot be copied without an allocator, so the elements are swapped out into
    // a side list, leaving nulls behind. Writing them back in place would overwrite elements still
    // to be read.
    std::vector<rapidjson::Value> taken;
    taken.reserve(array.Size());
    for (auto& element : array.GetArray())
    {
        taken.emplace_back();
        taken.back().Swap(element);
    }
    array.Clear();
    // PushBack moves the value out of `taken`, so `order` must name each old index exactly once: a
    // repeated index would add a null, and an omitted one would lose its element.
    for (const auto old : order)
        array.PushBack(taken[static_cast<std::size_t>(old)], allocator);
}

// `to` is the final index, counted after the element has been taken out. With four elements,
// moving 0 to 2 gives the order 1, 2, 0, 3.
void moveElement(rapidjson::Value& array, int from, int to, Allocator& allocator)
{
    std::vector<int> order(array.Size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, from);
    reorderElements(array, order, allocator);
}

std::size_t groupSize(const rapidjson::Value& instrument, int articulation)
{
    return mappingGroupMembers(instrument, articulation).size();
}
} // namespace

void setMappingGroup(rapidjson::Value& articulation, const std::string& text, Allocator& allocator)
{
    // AddMember does not look for an existing member of the same name, so without this removal the
    // object could hold "mappingGroup" twice.
    removeMember(articulation, "mappingGroup");
    if (!text.empty())
        articulation.AddMember("mappingGroup", rapidjson::Value(text.c_str(), allocator), allocator);
}

// Goes through the list once, handling a whole group when its first unvisited member is met. It
// changes members of the articulations but never their order, so indexes taken before the call
// still hold after it.
void normalizeMappingGroups(rapidjson::Value& instrument, Allocator& allocator)
{
    if (!instrument.IsObject())
        return;
    const auto found = instrument.FindMember("articulations");
    if (found == instrument.MemberEnd() || !found->value.IsArray())
        return;
    auto& articulations = found->value;
    std::vector<bool> visited(articulations.Size(), false);
    for (rapidjson::SizeType i = 0; i < articulations.Size(); ++i)
    {
        if (visited[i])
            continue;
        // An articulation for which no group is reported is treated as a group of one, so the lone
        // case below also clears its leftovers.
        auto members = mappingGroupMembers(instrument, static_cast<int>(i));
        if (members.empty())
            members.push_back(i);
        for (const auto m : members)
            visited[m] = true;
        // A shared mapping already ties its members together; the group name is needed only where
        // the mapping is empty.
        for (const auto m : members)
            if (!articulationMapping(articulations[m]).empty())
                removeMember(articulations[m], "mappingGroup");
        if (members.size() == 1)
        {
            removeMember(articulations[members.front()], "ctrlRange");
            removeMember(articulations[members.front()], "mappingGroup");
            continue;
        }
        std::vector<ControllerRange> ranges;
        // Stored ranges are kept where they can be read as a valid layout, so a split the user has
        // set survives; otherwise the even split replaces all of them.
        if (!readGroupControllerRanges(articulations, members, ranges))
            ranges = evenControllerRanges(members.size());
        ranges.back().second = 100;
        for (std::size_t k = 0; k < members.size(); ++k)
            setControllerRange(articulations[members[k]], ranges[k].first, ranges[k].second, allocator);
    }
}

// The remaining members must have kept their relative order, and the removed one must no longer
// carry the group's key in `after`, whether it was erased or had its mapping cleared. Otherwise it
// would be counted as a member and take a range meant for another.
void closeMappingGroupGap(rapidjson::Value& after, const rapidjson::Value& before, unsigned removedIndex,
                          Allocator& allocator)
{
    const auto members = mappingGroupMembers(before, static_cast<int>(removedIndex));
    if (members.size() < 2)
        return;
    const auto key = mappingGroupKey(before["articulations"][removedIndex]);
    std::vector<int> uppers;
    // Only the upper bounds are collected, since each lower bound is the upper bound before it.
    // With 0-30, 30-60 and 60-100, removing the middle one leaves 30 and 100, giving 0-30 and
    // 30-100.
    for (const auto m : members)
        if (m != removedIndex)
            uppers.push_back(articulationControllerRange(before, static_cast<int>(m)).second);
    // With no member after it, the removed one passes its end to the member before. In the same
    // example, removing 60-100 leaves 30 and 60, and the 60 becomes 100.
    if (members.back() == removedIndex)
        uppers.back() = articulationControllerRange(before, static_cast<int>(removedIndex)).second;

    const auto found = after.FindMember("articulations");
    if (found == after.MemberEnd() || !found->value.IsArray())
        return;
    const bool lone = members.size() == 2;
    int lower = 0;
    std::size_t k = 0;
    // Members are found by key because their indexes in `after` may have shifted by one.
    for (auto& articulation : found->value.GetArray())
    {
        if (mappingGroupKey(articulation) != key)
            continue;
        if (lone)
        {
            removeMember(articulation, "ctrlRange");
            removeMember(articulation, "mappingGroup");
        }
        else if (k < uppers.size())
        {
            setControllerRange(articulation, lower, uppers[k], allocator);
            lower = uppers[k++];
        }
    }
}

std::string newMappingGroupName()
{
    return juce::Uuid().toString().toLowerCase().toStdString();
}

// Returns old indexes, not new positions. If articulations 0 and 2 share a group and 1 stands
// alone, the result is 0, 2, 1.
std::vector<int> displayOrder(const rapidjson::Value& instrument)
{
    const auto count = static_cast<int>(articulationsOf(instrument).Size());
    std::vector<int> order;
    std::vector<bool> listed(static_cast<std::size_t>(count), false);
    for (int i = 0; i < count; ++i)
    {
        if (listed[static_cast<std::size_t>(i)])
            continue;
        const auto members = mappingGroupMembers(instrument, i);
        if (members.size() <= 1)
        {
            order.push_back(i);
            continue;
        }
        for (const auto m : members)
        {
            listed[m] = true;
            order.push_back(static_cast<int>(m));
        }
    }
    return order;
}

// A single sound may join a group in the destination by splitting a range there, while a whole
// group keeps its own ranges and so needs its mapping to be unused there. The copy may already be
// changed when this throws; `kit` is only read.
std::optional<InstrumentMove> moveArticulationToInstrument(rapidjson::Document& copy, const rapidjson::Value& kit,
                                                           std::size_t source, std::size_t destination,
                                                           int articulation, bool wholeGroup)
{
    auto& allocator = copy.GetAllocator();
    const auto& original = instrumentOf(kit, source);
    std::vector<std::uint32_t> moved{static_cast<std::uint32_t>(articulation)};
    if (wholeGroup)
    {
        moved = mappingGroupMembers(original, articulation);
        if (moved.size() < 2)
            return std::nullopt;
    }

    auto& destinationInstrument = instrumentOf(copy, destination);
    auto& target = articulationArray(destinationInstrument, allocator);
    auto& sourceArticulations = articulationArray(instrumentOf(copy, source), allocator);
    InstrumentMove result;
    // Taken before anything is appended, so it is the index the first moved sound will get.
    result.index = static_cast<int>(target.Size());

    if (!wholeGroup)
    {
        // Writes out valid ranges first, so that the range split below is the one the destination
        // group really has.
        normalizeMappingGroups(destinationInstrument, allocator);
        // A deep copy, since the original is erased further down. Its range and group name only
        // had meaning among its old neighbours, so both are dropped.
        rapidjson::Value sound(sourceArticulations[static_cast<rapidjson::SizeType>(articulation)], allocator);
        removeMember(sound, "ctrlRange");
        removeMember(sound, "mappingGroup");
        const auto mapping = articulationMapping(sound);
        // The sound is appended at the end of the list, so it must take the end of the range from
        // the last member with this mapping; splitting an earlier one would break the order of the
        // ranges.
        int last = -1;
        if (!mapping.empty())
            for (rapidjson::SizeType j = 0; j < target.Size(); ++j)
                if (articulationMapping(target[j]) == mapping)
                    last = static_cast<int>(j);
        if (last >= 0)
        {
            const auto [lower, upper] = articulationControllerRange(destinationInstrument, last);
            // Below a width of 2, the integer midpoint would leave one of the halves empty.
            if (upper - lower < 2)
                throw std::runtime_error(
                    "The destination controller range is too narrow. Widen it before adding another sound.");
            // If the last member holds 50-100, it keeps 50-75 and the new sound gets 75-100.
            const int mid = (lower + upper) / 2;
            setControllerRange(target[static_cast<rapidjson::SizeType>(last)], lower, mid, allocator);
            setControllerRange(sound, mid, upper, allocator);
        }
        target.PushBack(sound, allocator);
        auto& sourceInstrument = instrumentOf(copy, source);
        sourceInstrument["articulations"].Erase(sourceInstrument["articulations"].Begin() + articulation);
        closeMappingGroupGap(sourceInstrument, original, static_cast<unsigned>(articulation), allocator);
    }
    else
    {
        const auto& first = original["articulations"][static_cast<rapidjson::SizeType>(articulation)];
        const auto mapping = articulationMapping(first);
        const auto group = articulationMappingGroup(first);
        auto name = group;
        // Two complete layouts under one mapping would overlap, so that case is refused. For
        // groups without a mapping, an equal group name would merge them by accident, so the
        // arriving group gets a new name.
        for (const auto& existing : target.GetArray())
        {
            if (!mapping.empty() && articulationMapping(existing) == mapping)
                throw std::runtime_error(fmt::format("The destination instrument already contains mapping '{}'. "
                                                     "Move individual sounds to combine their controller ranges.",
                                                     mapping));
            if (mapping.empty() && articulationMappingGroup(existing) == group)
                name = newMappingGroupName();
        }
        for (const auto m : moved)
        {
            rapidjson::Value sound(sourceArticulations[m], allocator);
            if (name != group)
                setMappingGroup(sound, name, allocator);
            target.PushBack(sound, allocator);
        }
        auto& sourceList = instrumentOf(copy, source)["articulations"];
        // Erasing from the back keeps the smaller indexes valid, which relies on `moved` being in
        // ascending order: for 1 and 3, erasing 1 first would shift the other to 2.
        for (auto m = moved.rbegin(); m != moved.rend(); ++m)
            sourceList.Erase(sourceList.Begin() + *m);
    }

    auto& instruments = *instrumentsOf(copy);
    // An instrument left without articulations is removed, which moves every later instrument down
    // by one. The caller learns this from `sourceRemoved`; with source 0, destination 2 is now
    // instrument 1.
    if (articulationsOf(instruments[static_cast<rapidjson::SizeType>(source)]).Empty())
    {
        instruments.Erase(instruments.Begin() + static_cast<rapidjson::SizeType>(source));
        result.sourceRemoved = true;
    }
    return result;
}

// The target's mapping wins; the dragged one's is used only if the target has none, and if both
// are empty a group name ties them together. The dragged sound ends up directly after the target.
std::optional<int> shareArticulationMapping(rapidjson::Document& copy, const rapidjson::Value& kit,
                                            std::size_t instrumentIndex, int articulation, int target)
{
    auto& allocator = copy.GetAllocator();
    const auto& original = instrumentOf(kit, instrumentIndex);
    const auto& originalList = articulationsOf(original);
    const int count = static_cast<int>(originalList.Size());
    if (target == articulation || target < 0 || articulation < 0 || target >= count || articulation >= count)
        return std::nullopt;
    const auto targetKey = mappingGroupKey(originalList[static_cast<rapidjson::SizeType>(target)]);
    if (!targetKey.empty() &&
        mappingGroupKey(originalList[static_cast<rapidjson::SizeType>(articulation)]) == targetKey)
        return std::nullopt;

    const auto targetMapping = articulationMapping(originalList[static_cast<rapidjson::SizeType>(target)]);
    const auto draggedMapping = articulationMapping(originalList[static_cast<rapidjson::SizeType>(articulation)]);
    const auto shared = targetMapping.empty() ? draggedMapping : targetMapping;
    const bool takesDraggedMapping = targetMapping.empty() && !draggedMapping.empty();
    std::string name;
    if (shared.empty())
    {
        name = articulationMappingGroup(originalList[static_cast<rapidjson::SizeType>(target)]);
        if (name.empty())
            name = newMappingGroupName();
    }

    auto& instrument = instrumentOf(copy, instrumentIndex);
    // Must come before the target's range is read, so that the halves are cut from a valid layout.
    normalizeMappingGroups(instrument, allocator);
    const auto [lower, upper] = articulationControllerRange(instrument, target);
    if (upper - lower < 2)
        throw std::runtime_error("This controller range is too narrow. Widen it before adding another sound.");

    auto& list = articulationArray(instrument, allocator);
    // The sound is copied out and erased first, so its old group can close up before the sound
    // takes on a new key.
    rapidjson::Value sound(list[static_cast<rapidjson::SizeType>(articulation)], allocator);
    list.Erase(list.Begin() + articulation);
    closeMappingGroupGap(instrument, original, static_cast<unsigned>(articulation), allocator);

    // Erasing an earlier element shifts the target down by one: dragging 1 onto 4 finds the target
    // at 3 and places the sound at 4.
    const int placed = articulation < target ? target - 1 : target;
    auto& partner = list[static_cast<rapidjson::SizeType>(placed)];
    setMapping(sound, shared, allocator);
    setMapping(partner, shared, allocator);
    setMappingGroup(sound, name, allocator);
    setMappingGroup(partner, name, allocator);
    // Here the pair splits the target's range, for example 50-53 into 50-51 and 51-53. When the
    // target takes the dragged mapping instead, it may join several articulations that already
    // have it, so the ranges are left to the normalization at the end.
    if (!takesDraggedMapping)
    {
        const int mid = (lower + upper) / 2;
        setControllerRange(partner, lower, mid, allocator);
        setControllerRange(sound, mid, upper, allocator);
    }
    // Appending may reallocate the array, so `partner` must not be used from here on.
    list.PushBack(sound, allocator);
    moveElement(list, static_cast<int>(list.Size()) - 1, placed + 1, allocator);
    // Also repairs the nameless-mapping group the target may have left by taking the dragged
    // mapping.
    if (takesDraggedMapping)
        normalizeMappingGroups(instrument, allocator);
    return placed + 1;
}

// Also rewrites the list in display order, so the array positions of other articulations can
// change. `insertion` is an old array index, or the count for the end, and is looked up in that
// order.
std::optional<int> ungroupArticulation(rapidjson::Document& copy, const rapidjson::Value& kit,
                                       std::size_t instrumentIndex, int articulation, int insertion)
{
    auto& allocator = copy.GetAllocator();
    const auto& original = instrumentOf(kit, instrumentIndex);
    const int count = static_cast<int>(articulationsOf(original).Size());
    if (articulation < 0 || insertion > count || articulation >= count || groupSize(original, articulation) < 2)
        return std::nullopt;
    const auto order = displayOrder(original);
    const int from = static_cast<int>(std::find(order.begin(), order.end(), articulation) - order.begin());
    int to = insertion == count ? static_cast<int>(order.size())
                                : static_cast<int>(std::find(order.begin(), order.end(), insertion) - order.begin());
    // Taking the sound out shifts later places down by one. With display order 0, 2, 1, ungrouping
    // 0 before 1 gives from 0 and to 2, lowered to 1, so the list becomes 2, 0, 1.
    if (from < to)
        --to;

    auto& instrument = instrumentOf(copy, instrumentIndex);
    auto& list = articulationArray(instrument, allocator);
    auto& sound = list[static_cast<rapidjson::SizeType>(articulation)];
    // The sound stays in the array, so its key must be cleared before the gap is closed. `sound`
    // is a reference into the list and must not be used after the reordering below.
    setMapping(sound, {}, allocator);
    removeMember(sound, "ctrlRange");
    removeMember(sound, "mappingGroup");
    closeMappingGroupGap(instrument, original, static_cast<unsigned>(articulation), allocator);
    reorderElements(list, order, allocator);
    moveElement(list, from, to, allocator);
    return to;
}

std::optional<int> reorderArticulation(rapidjson::Document& copy, std::size_t instrumentIndex, int articulation,
                                       int insertion)
{
    auto& allocator = copy.GetAllocator();
    auto& instrument = instrumentOf(copy, instrumentIndex);
    auto& list = articulationArray(instrument, allocator);
    const int count = static_cast<int>(list.Size());
    if (insertion < 0 || articulation < 0 || insertion > count || articulation >= count)
        return std::nullopt;
    // Dropping a row directly before or after itself gives its own index, which counts as no move.
    const int to = articulation < insertion ? insertion - 1 : insertion;
    if (to == articulation)
        return std::nullopt;

    // Records each shared group's ranges in array order before the move. Afterwards the first
    // member met gets the first range again, and so on: if A has 0-30 and B 30-100, moving B
    // before A gives B 0-30 and A 30-100.
    std::map<std::string, std::vector<ControllerRange>> snapshot;
    for (int i = 0; i < count; ++i)
        if (groupSize(instrument, i) >= 2)
            snapshot[mappingGroupKey(list[static_cast<rapidjson::SizeType>(i)])].push_back(
                articulationControllerRange(instrument, i));
    moveElement(list, articulation, to, allocator);
    std::map<std::string, std::size_t> taken;
    for (auto& sound : list.GetArray())
    {
        const auto key = mappingGroupKey(sound);
        const auto ranges = snapshot.find(key);
        if (ranges == snapshot.end())
            continue;
        const auto k = taken[key]++;
        if (k < ranges->second.size())
            setControllerRange(sound, ranges->second[k].first, ranges->second[k].second, allocator);
    }
    return to;
}

// Ranges need no rewriting here, because members keep their order within each block. Scattered
// members of every group end up next to each other, not just those of the dragged one.
std::optional<int> reorderMappingGroup(rapidjson::Document& copy, const rapidjson::Value& kit,
                                       std::size_t instrumentIndex, int articulation, int insertion)
{
    auto& allocator = copy.GetAllocator();
    const auto& original = instrumentOf(kit, instrumentIndex);
    const int count = static_cast<int>(articulationsOf(original).Size());
    if (insertion < 0 || articulation < 0 || insertion > count || groupSize(original, articulation) < 2)
        return std::nullopt;

    std::vector<std::vector<int>> blocks;
    std::vector<bool> taken(static_cast<std::size_t>(count), false);
    for (int i = 0; i < count; ++i)
    {
        if (taken[static_cast<std::size_t>(i)])
            continue;
        std::vector<int> block;
        for (const auto m : mappingGroupMembers(original, i))
        {
            taken[m] = true;
            block.push_back(static_cast<int>(m));
        }
        if (block.empty())
            block.push_back(i);
        taken[static_cast<std::size_t>(i)] = true;
        blocks.push_back(std::move(block));
    }
    const auto first = static_cast<int>(mappingGroupMembers(original, articulation).front());
    std::size_t dragged = 0;
    // Stays empty when `insertion` points at a later member of a group, so a block cannot be
    // dropped inside another.
    std::optional<std::size_t> target;
    for (std::size_t b = 0; b < blocks.size(); ++b)
    {
        if (blocks[b].front() == first)
            dragged = b;
        if (blocks[b].front() == insertion)
            target = b;
    }
    if (insertion == count)
        target = blocks.size();
    if (!target || *target == dragged || *target == dragged + 1)
        return std::nullopt;

    auto block = blocks[dragged];
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(dragged));
    // Removing the dragged block shifts later places down. With blocks {0,2}, {1}, {3} and
    // insertion 4, target 3 becomes place 2, the order is 1, 3, 0, 2, and the returned index is 2.
    const auto place = dragged < *target ? *target - 1 : *target;
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(place), block);

    std::vector<int> order;
    int newFirst = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b)
    {
        if (b == place)
            newFirst = static_cast<int>(order.size());
        order.insert(order.end(), blocks[b].begin(), blocks[b].end());
    }
    reorderElements(articulationArray(instrumentOf(copy, instrumentIndex), allocator), order, allocator);
    return newFirst;
}

// The index is checked against the copy, then used in `kit` to find the old group, so both must
// still hold the same list. An instrument left empty stays in the kit.
void removeArticulation(rapidjson::Document& copy, const rapidjson::Value& kit, std::size_t instrumentIndex,
                        int articulation)
{
    auto& allocator = copy.GetAllocator();
    auto& instrument = instrumentOf(copy, instrumentIndex);
    auto& list = articulationArray(instrument, allocator);
    if (articulation < 0 || articulation >= static_cast<int>(list.Size()))
        throw std::runtime_error("The articulation is no longer in the instrument.");
    list.Erase(list.Begin() + articulation);
    closeMappingGroupGap(instrument, instrumentOf(kit, instrumentIndex), static_cast<unsigned>(articulation),
                         allocator);
}

void changeArticulationMapping(rapidjson::Document& copy, std::size_t instrumentIndex,
                               const std::vector<std::uint32_t>& members, const std::string& mapping)
{
    auto& allocator = copy.GetAllocator();
    auto& instrument = instrumentOf(copy, instrumentIndex);
    // Writes explicit ranges under the old grouping, so a group that changes its mapping as a
    // whole carries its layout along.
    normalizeMappingGroups(instrument, allocator);
    // Without a shared name, two or more sounds with a cleared mapping would fall apart into lone
    // ones; a single sound needs none.
    const auto name = mapping.empty() && members.size() >= 2 ? newMappingGroupName() : std::string();
    auto& list = articulationArray(instrument, allocator);
    for (const auto m : members)
    {
        if (m >= list.Size())
            continue;
        setMapping(list[m], mapping, allocator);
        setMappingGroup(list[m], name, allocator);
    }
    // The new mapping may already be used by other articulations, which then form one group with
    // `members`; their combined ranges are checked and, if they do not fit together, split evenly.
    normalizeMappingGroups(instrument, allocator);
}
} // namespace kitdocument
