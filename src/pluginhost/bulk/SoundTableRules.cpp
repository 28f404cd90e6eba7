/*
 * Edits and reads the list of capture rows: it trims names, joins rows into shared mappings,
 * reorders them and gives pads their colours. Rows are addressed by index, and the groups are
 * worked out from the rows' current fields, so they are calculated again after a mapping key
 * changes. Controller values in a joined mapping are kept apart by searching for the widest gap.
 * Pad colours come from a fixed palette first and then from a search that remembers its candidates
 * between pads.
 */
#include "pluginhost/bulk/SoundTableRules.h"

#include "common/Text.h"
#include "kitdocument/ControllerRanges.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <cmath>
#include <set>

namespace kovani::pluginhost
{
// Trims the front first, then walks back from the terminator no further than the new start, so
// text made only of white space gives an empty string.
juce::String trimName(const juce::String& text)
{
    auto start = text.getCharPointer();
    while (!start.isEmpty() && isUnicodeWhiteSpace(static_cast<char32_t>(*start)))
        ++start;
    auto end = start.findTerminatingNull();
    auto last = end;
    while (last != start)
    {
        // Steps back on a copy, because last must stay just past the final character that is kept.
        auto previous = last;
        --previous;
        if (!isUnicodeWhiteSpace(static_cast<char32_t>(*previous)))
            break;
        last = previous;
    }
    return juce::String(start, last);
}

juce::String padNameOf(const BulkCaptureInstrument& row)
{
    return capturegrouping::destinationPadName(row);
}

juce::String padKeyOf(const BulkCaptureInstrument& row)
{
    return trimName(padNameOf(row)).toLowerCase();
}

bool isSharedMapping(const capturegrouping::Group& group)
{
    return group.rows.size() >= 2 || group.identifier.startsWith("group:");
}

juce::String ensureMappingGroup(std::vector<BulkCaptureInstrument>& list, std::size_t row)
{
    const auto groups = capturegrouping::groupInstruments(list);
    const auto holds = [row](const capturegrouping::Group& g)
    { return std::find(g.rows.begin(), g.rows.end(), row) != g.rows.end(); };
    const auto found = std::find_if(groups.begin(), groups.end(), holds);
    // An index that no group holds leaves here, before it is used on the list.
    if (found == groups.end())
        return {};
    // Both values are taken before the loop overwrites the mapping fields, so every member
    // receives the same pair.
    auto key = list[row].mappingGroup;
    const auto pad = padNameOf(list[row]);
    if (key.isEmpty())
        key = juce::Uuid().toString();
    for (const auto r : found->rows)
    {
        list[r].mappingGroup = key;
        list[r].mappingGroupName = pad;
    }
    return key;
}

std::optional<int> farthestFreeControllerValue(const std::vector<int>& used)
{
    if (used.empty())
        return 0;
    // The set drops duplicates, so its size counts distinct values. That size shows a full range
    // only when the input lies within 0..127; joinMapping filters its values to ensure this.
    std::set<int> taken(used.begin(), used.end());
    if (taken.size() >= 128)
        return std::nullopt;
    int best = -1;
    int bestDistance = -1;
    for (int value = 0; value <= 127; ++value)
    {
        if (taken.count(value) != 0)
            continue;
        int distance = 128;
        for (const auto other : taken)
            distance = std::min(distance, std::abs(value - other));
        // The strict comparison keeps the lowest value on a tie. With 0 and 127 used, 63 and 64
        // are both 63 away from their nearest neighbour, and 63 is chosen.
        if (distance > bestDistance)
        {
            best = value;
            bestDistance = distance;
        }
    }
    return best;
}

bool joinMapping(std::vector<BulkCaptureInstrument>& list, std::size_t row, std::size_t target)
{
    if (row >= list.size() || target >= list.size() || row == target)
        return false;
    const auto rowId = capturegrouping::groupId(list[row]);
    if (rowId.isNotEmpty() && rowId == capturegrouping::groupId(list[target]))
        return false;

    // The target's group gets its key first, as the target may have none for the row to copy. The
    // row then takes the pad name and articulation too.
    const auto key = ensureMappingGroup(list, target);
    list[row].mappingGroup = key;
    list[row].mappingGroupName = list[target].mappingGroupName;
    list[row].articulation = list[target].articulation;

    const auto targetId = capturegrouping::groupId(list[target]);
    const auto groups = capturegrouping::groupInstruments(list);
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const capturegrouping::Group& g) { return g.identifier == targetId; });
    if (group == groups.end())
        return true;

    // The joining row goes last, so an existing member keeps its controller value and the newcomer
    // gives way in a collision.
    std::vector<std::size_t> members;
    for (const auto r : group->rows)
        if (r != row)
            members.push_back(r);
    members.push_back(row);

    std::vector<int> used;
    std::vector<std::size_t> pending;
    for (const auto m : members)
    {
        const auto value = list[m].controllerValue;
        if (!value.has_value())
            continue;
        // The first member to hold a valid value keeps it; repeated and out-of-range values wait.
        // Members at 0 and 127 joined by a row at 127 leave that row pending, and it then receives
        // 63.
        if (*value >= 0 && *value <= 127 && std::find(used.begin(), used.end(), *value) == used.end())
            used.push_back(*value);
        else
            pending.push_back(m);
    }
    // Runs only after all kept values are known, otherwise a new value could land on one held by a
    // later member. Each value given out is added to used for the next pending row.
    for (const auto m : pending)
    {
        const auto free = farthestFreeControllerValue(used);
        if (!free.has_value())
            continue;
        list[m].controllerValue = *free;
        used.push_back(*free);
    }
    std::sort(used.begin(), used.end());
    // A check only: throws when the values would make a controller range too narrow.
    controllerRangesFromCapturedValues(used);
    return true;
}

bool moveSound(std::vector<BulkCaptureInstrument>& list, std::size_t row, int insertBefore)
{
    if (row >= list.size() || insertBefore < 0 || insertBefore > static_cast<int>(list.size()))
        return false;
    // insertBefore counts positions before the removal, so a move down the list loses one place
    // when the row is erased. Row 1 with insertBefore 3 ends at index 2, while insertBefore 1 and
    // 2 both leave it where it is.
    const auto destination = static_cast<int>(row) < insertBefore ? insertBefore - 1 : insertBefore;
    if (destination == static_cast<int>(row))
        return false;
    auto sound = list[row];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(row));
    list.insert(list.begin() + destination, std::move(sound));
    return true;
}

bool moveSoundBlock(std::vector<BulkCaptureInstrument>& list, std::size_t first, std::size_t end, int insertBefore)
{
    if (first >= end || end > list.size() || insertBefore < 0 || insertBefore > static_cast<int>(list.size()))
        return false;
    const auto b = static_cast<std::size_t>(insertBefore);
    // A position inside the block or at either edge would put the rows back where they were.
    if (first <= b && b <= end)
        return false;
    std::vector<BulkCaptureInstrument> block(list.begin() + static_cast<std::ptrdiff_t>(first),
                                             list.begin() + static_cast<std::ptrdiff_t>(end));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(first), list.begin() + static_cast<std::ptrdiff_t>(end));
    // Past the block, the position shifts by the number of rows erased. Moving rows 1 and 2 (first
    // 1, end 3) before row 5 inserts them at 5 - 2 = 3, giving 0, 3, 4, 1, 2, 5.
    const auto at = b > end ? b - (end - first) : b;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    return true;
}

std::vector<BulkCaptureInstrument> regroupedInstruments(std::vector<BulkCaptureInstrument> list)
{
    std::vector<BulkCaptureInstrument> regrouped;
    regrouped.reserve(list.size());
    for (const auto& group : capturegrouping::groupInstruments(list))
        for (const auto r : group.rows)
        {
            // The row is moved out of the by-value list, so each index must occur in one group
            // only; a second visit would find a moved-from row.
            auto sound = std::move(list[r]);
            if (group.rows.size() == 1 && !group.identifier.startsWith("group:"))
            {
                sound.mappingGroup.clear();
                sound.mappingGroupName.clear();
            }
            regrouped.push_back(std::move(sound));
        }
    return regrouped;
}

namespace
{
// The palette's six instrument colours, in the order pads take them.
const std::array<juce::Colour, 6> padPalette{juce::Colour(0xffff8833), juce::Colour(0xff3388ff),
                                             juce::Colour(0xff88ff33), juce::Colour(0xff8833ff),
                                             juce::Colour(0xffff3388), juce::Colour(0xffffff33)};

// The weights add up to 1, so a grey scores its own level and white scores 1, while blue counts
// for little.
double perceivedBrightness(juce::Colour c)
{
    const double r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
}

// A colour's components as the distance reads them, worked out once per colour
// instead of once per comparison.
struct ColourComponents
{
    explicit ColourComponents(juce::Colour colour)
        : red(colour.getFloatRed()), green(colour.getFloatGreen()), blue(colour.getFloatBlue())
    {
    }
    float red;
    float green;
    float blue;
};

// A squared distance whose red weight grows and blue weight shrinks as the mean red rises. The
// root is left out because results are only compared with each other; black to white gives 2.5 + 4
// + 2.5 = 9.
double redMeanDistance(const ColourComponents& a, const ColourComponents& b)
{
    const double meanRed = (a.red + b.red) / 2.0;
    const double dr = a.red - b.red;
    const double dg = a.green - b.green;
    const double db = a.blue - b.blue;
    return (2.0 + meanRed) * dr * dr + 4.0 * dg * dg + (3.0 - meanRed) * db * db;
}

// The search's candidates, finer hue steps after coarser ones, each with its
// distance to the nearest colour taken so far: a newly taken colour updates them in
// one pass instead of every pad scoring every candidate against every taken colour.
// A taken candidate is at distance 0, so it never wins.
class PadColourSearch
{
public:
    explicit PadColourSearch(const std::vector<juce::Colour>& alreadyTaken)
    {
        for (const auto colour : alreadyTaken)
            takenComponents.emplace_back(colour);
    }

    void take(juce::Colour colour)
    {
        const ColourComponents added(colour);
        // The list serves levels that are built later, and the loop below updates those already
        // built. Both are needed for every candidate's distance to stay current.
        takenComponents.push_back(added);
        for (auto& candidates : levels)
            for (auto& candidate : candidates)
                candidate.distance = std::min(candidate.distance, redMeanDistance(candidate.components, added));
    }

    // The first candidate farthest from every taken colour, coarse steps first.
    juce::Colour next()
    {
        // A finer level is built only when every candidate of the coarser ones is at distance 0.
        // If all levels run out, the fixed colour at the end is returned, even repeatedly.
        for (std::size_t index = 0; index < levelCount; ++index)
        {
            const Candidate* best = nullptr;
            double bestDistance = 0.0;
            for (const auto& candidate : level(index))
                if (candidate.distance > bestDistance)
                {
                    best = &candidate;
                    bestDistance = candidate.distance;
                }
            if (best != nullptr)
                return best->colour;
        }
        return juce::Colour(0xff343b45);
    }

private:
    struct Candidate
    {
        juce::Colour colour;
        // Initialised from colour, which must therefore stay declared before it.
        ColourComponents components{colour};
        double distance = 0.0;
    };

    static constexpr std::size_t levelCount = 11; // 24 to 24 * 1024 hue steps

    // The reference lasts only until another level is added, since growing levels may move its
    // elements. The caller finishes with one level before asking for the next.
    const std::vector<Candidate>& level(std::size_t index)
    {
        while (levels.size() <= index)
            levels.push_back(candidatesOf(24 << levels.size()));
        return levels[index];
    }

    // The bright enough colours of one hue step, each scored against every colour taken.
    std::vector<Candidate> candidatesOf(int steps) const
    {
        static constexpr float saturations[] = {0.0f, 0.35f, 0.65f, 0.95f};
        static constexpr float brightnesses[] = {0.65f, 0.85f, 1.0f};
        std::vector<Candidate> candidates;
        for (int o = 0; o < steps; ++o)
            for (const auto saturation : saturations)
                for (const auto brightness : brightnesses)
                {
                    // The hue stays below 1, which would repeat hue 0.
                    const auto colour = juce::Colour::fromHSV(static_cast<float>(o) / static_cast<float>(steps),
                                                              saturation, brightness, 1.0f);
                    if (perceivedBrightness(colour) < 0.5)
                        continue;
                    Candidate candidate{colour};
                    // With no colours taken, every candidate keeps this maximum and the first one
                    // wins: the grey of brightness 0.65.
                    candidate.distance = std::numeric_limits<double>::max();
                    for (const auto& other : takenComponents)
                        candidate.distance = std::min(candidate.distance, redMeanDistance(candidate.components, other));
                    candidates.push_back(candidate);
                }
        return candidates;
    }

    std::vector<ColourComponents> takenComponents;
    std::vector<std::vector<Candidate>> levels;
};
} // namespace

juce::Colour searchedPadColour(const std::vector<juce::Colour>& taken)
{
    return PadColourSearch(taken).next();
}

void assignPadColours(std::map<juce::String, juce::Colour>& colours, const std::vector<BulkCaptureInstrument>& list)
{
    // The keys in the list's order; the set answers "is it there" without a pass over them.
    juce::StringArray keys;
    std::set<juce::String> keySet;
    // An insert succeeds only the first time a key is seen, so each pad is listed once, at its
    // first row. Blank names get no colour.
    for (const auto& sound : list)
        if (const auto key = padKeyOf(sound); key.isNotEmpty() && keySet.insert(key).second)
            keys.add(key);
    // Vanished pads go before the taken colours are gathered, which frees their colours for new
    // pads in the same call.
    for (auto entry = colours.begin(); entry != colours.end();)
        entry = keySet.count(entry->first) != 0 ? std::next(entry) : colours.erase(entry);

    std::vector<juce::Colour> taken;
    for (const auto& [_, colour] : colours)
        taken.push_back(colour);
    // Made once the palette is used up; taken colours only grow, so it stays used up.
    std::optional<PadColourSearch> search;
    for (const auto& key : keys)
    {
        if (colours.count(key) != 0)
            continue;
        const auto free =
            search.has_value()
                ? padPalette.end()
                : std::find_if(padPalette.begin(), padPalette.end(),
                               [&](juce::Colour c) { return std::find(taken.begin(), taken.end(), c) == taken.end(); });
        // Built from everything taken so far, then told of each new colour below. With eight new
        // pads and an empty map, six use the palette, the seventh creates the search and the
        // eighth reuses it.
        if (free == padPalette.end() && !search.has_value())
            search.emplace(taken);
        const auto colour = free != padPalette.end() ? *free : search->next();
        colours[key] = colour;
        taken.push_back(colour);
        if (search.has_value())
            search->take(colour);
    }
}
} // namespace kovani::pluginhost
