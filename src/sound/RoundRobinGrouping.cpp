// Round-robin groups and dB layers: the hits ordered by level and partitioned into
// groups, each group's level written into the cuts.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "sound/DrumImporter.h"
#include "sound/Levels.h"
#include "sound/TailDetector.h"

namespace
{
constexpr float floorDb = -100.0f;
constexpr std::uint32_t noGroup = UINT32_MAX;

// The level as a key whose unsigned order is the loudest first; -0 and 0 are one level.
std::uint32_t loudestFirstKey(float level)
{
    const auto bits = std::bit_cast<std::uint32_t>(level == 0.0f ? 0.0f : level);
    const std::uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    return ~ascending;
}

// Sorts by the upper 32 bits only, keeping the order of equal keys: a radix sort, so
// the time grows with the number of items, not faster.
void sortByUpperHalf(std::vector<std::uint64_t>& items, std::vector<std::uint64_t>& buffer)
{
    constexpr int digits = 4;
    std::array<std::array<std::uint32_t, 256>, digits> counts{};
    for (const auto item : items)
        for (int d = 0; d < digits; ++d)
            ++counts[d][(item >> (32 + 8 * d)) & 0xffu];
    buffer.resize(items.size());
    for (int d = 0; d < digits; ++d)
    {
        auto& count = counts[d];
        const auto shift = 32 + 8 * d;
        // A digit every key shares orders nothing.
        if (items.empty() || count[(items.front() >> shift) & 0xffu] == items.size())
            continue;
        std::uint32_t offset = 0;
        for (auto& c : count)
            offset += std::exchange(c, offset);
        for (const auto item : items)
            buffer[count[(item >> shift) & 0xffu]++] = item;
        items.swap(buffer);
    }
}
} // namespace

std::vector<std::unique_ptr<DrumImporter::RoundRobinGroup>> DrumImporter::groupAlternativeSamples(FatSampleList& hits)
{
    takeAllListedCuts();
    return groupCheckedHits(hits);
}

std::vector<std::unique_ptr<DrumImporter::RoundRobinGroup>> DrumImporter::groupCheckedHits(FatSampleList& hits)
{
    auto& raw = grouping.hits;
    raw.clear();
    for (const auto& hit : hits)
        raw.push_back(hit.get());
    try
    {
        groupListedHits(raw, grouping.groups, grouping.levelOrder);
    }
    catch (...)
    {
        applyAllCheckedCuts();
        throw;
    }
    applyAllCheckedCuts();

    const FatSampleList inHitOrder = hits;
    for (std::size_t i = 0; i < hits.size(); ++i)
        hits[i] = inHitOrder[grouping.levelOrder[i]];
    std::vector<std::unique_ptr<RoundRobinGroup>> groups;
    for (const auto& formed : grouping.groups)
    {
        auto group = std::make_unique<RoundRobinGroup>();
        for (const auto member : formed.members)
            group->hits.push_back(inHitOrder[member]);
        group->minDb = formed.minDb;
        group->maxDb = formed.maxDb;
        groups.push_back(std::move(group));
    }
    return groups;
}

void DrumImporter::writeCutLevels(const std::vector<std::pair<int, float>>& levels)
{
    // The levels and each track's cuts are in ascending start order: one walk beside
    // each instead of a search for every cut.
    for (auto& track : *tracks)
    {
        auto& cuts = track->checkedCuts();
        std::size_t cut = 0;
        for (const auto& [start, db] : levels)
        {
            while (cut < cuts.size() && cuts[cut].key < start)
                ++cut;
            if (cut == cuts.size() || cuts[cut].key != start)
            {
                overrideCutDb(*track->chops, start, db);
                continue;
            }
            cuts[cut].db = static_cast<double>(db);
        }
    }
}

void DrumImporter::groupListedHits(const std::vector<FatSample*>& hits, std::vector<HitGroup>& groups,
                                   std::vector<std::uint32_t>& levelOrder)
{
    auto& scratch = grouping;
    // Each hit's level and start, kept beside its position while the hits are ordered.
    auto& ordered = scratch.ordered;
    ordered.clear();
    ordered.reserve(hits.size());
    float offset = 0.0f;
    const bool rms = roundRobinGrouping == 1;
    // The hits' RMS levels relative to the loudest active one, in start order.
    auto& relative = scratch.relative;
    relative.clear();

    if (rms && !tracks->empty())
    {
        offset = floorDb;
        auto& first = *tracks->front();
        const auto& firstChops = first.checkedCuts();
        const juce::AudioBuffer<float>* audio = first.audio.get();
        const int audioLength = audio != nullptr ? audio->getNumSamples() : 0;
        const int channels = audio != nullptr ? audio->getNumChannels() : 0;
        auto& recorded = scratch.recorded;
        recorded.clear();
        recorded.reserve(hits.size());

        // The hits are usually in the first track's order: its chops are walked beside
        // them, and searched only for a hit out of that order.
        std::size_t cursor = 0;
        for (std::uint32_t i = 0; i < hits.size(); ++i)
        {
            const FatSample& hit = *hits[i];
            if (cursor >= firstChops.size() || firstChops[cursor].key != hit.start)
                cursor = static_cast<std::size_t>(std::lower_bound(firstChops.begin(), firstChops.end(), hit.start,
                                                                   [](const Track::CheckedChop& chop, int start)
                                                                   { return chop.key < start; }) -
                                                  firstChops.begin());
            if (cursor >= firstChops.size() || firstChops[cursor].key != hit.start)
                throw std::out_of_range("map::at:  key not found");
            const auto& cut = firstChops[cursor++];
            auto& chop = *cut.chop;
            if (rmsWindowMs < 1 || rmsWindowMs > 1000)
                throw std::invalid_argument("RMS window must be between 1 and 1000 ms");
            const double w = rmsWindowMs * first.sampleRate / 1000.0;
            if (!std::isfinite(w) || w <= 0.0 || w > static_cast<double>(INT_MAX))
                throw std::invalid_argument("Invalid sample rate for RMS measurement");
            const int window = std::max(1, roundToIntClamped(w));
            const std::int64_t following =
                audio == nullptr || cut.start > audioLength ? 0 : static_cast<std::int64_t>(audioLength) - cut.start;
            const std::int64_t n =
                std::min<std::int64_t>({window, cut.length, static_cast<std::int64_t>(cut.end) - cut.start, following});
            const int count = n < 0 ? 0 : static_cast<int>(n);

            Track::RmsMeasurement key;
            key.windowMs = rmsWindowMs;
            key.start = cut.start;
            key.sampleCount = count;
            key.channelCount = channels;
            key.sampleRate = first.sampleRate;

            float level = floorDb;
            if (chop.rmsMeasurement && chop.rmsMeasurement->sameKey(key))
            {
                level = chop.rmsMeasurement->levelDb;
            }
            else
            {
                if (n >= 1)
                {
                    if (cut.start < 0 || cut.start >= audioLength || audioLength - cut.start < n)
                        throw std::out_of_range("RMS measurement is outside the audio buffer");
                    level = rmsDb(*audio, cut.start, count);
                }
                key.levelDb = level;
                chop.rmsMeasurement = key;
            }

            recorded.emplace_back(hit.start, level);
            ordered.push_back({level, {hit.start, i}});
            if (hit.active)
                offset = std::max(offset, level);
        }

        // In start order, the last level of a start kept, as a map would keep it. The
        // hits usually come in start order already.
        const auto byStart = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(recorded.begin(), recorded.end(), byStart))
            std::stable_sort(recorded.begin(), recorded.end(), byStart);
        relative.reserve(recorded.size());
        for (std::size_t i = 0; i < recorded.size(); ++i)
            if (i + 1 == recorded.size() || recorded[i + 1].first != recorded[i].first)
                relative.emplace_back(recorded[i].first, recorded[i].second - offset);
    }
    else
    {
        for (std::uint32_t i = 0; i < hits.size(); ++i)
            ordered.push_back({hits[i]->levelDb(), {hits[i]->start, i}});
    }

    // The loudest first; of equal levels the earlier start. Hits in rising start order,
    // as a recalculation lists them, are already in the order of equal levels, so a
    // stable sort by level alone gives the same order in linear time.
    bool startsRise = true;
    for (std::size_t i = 0; startsRise && i < ordered.size(); ++i)
        startsRise = !std::isnan(ordered[i].first) && (i == 0 || ordered[i - 1].second.first < ordered[i].second.first);
    if (startsRise)
    {
        auto& keys = scratch.sortKeys;
        keys.clear();
        for (std::size_t i = 0; i < ordered.size(); ++i)
            keys.push_back(static_cast<std::uint64_t>(loudestFirstKey(ordered[i].first)) << 32 | i);
        sortByUpperHalf(keys, scratch.sortBuffer);
        scratch.unordered.assign(ordered.begin(), ordered.end());
        for (std::size_t i = 0; i < keys.size(); ++i)
            ordered[i] = scratch.unordered[keys[i] & 0xffffffffu];
    }
    else
    {
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto& a, const auto& b)
                  {
                      if (a.first != b.first)
                          return a.first > b.first;
                      return a.second.first < b.second.first;
                  });
    }
    levelOrder.clear();
    for (const auto& entry : ordered)
        levelOrder.push_back(entry.second.second);

    const auto byStart = [&](std::uint32_t a, std::uint32_t b) { return hits[a]->start < hits[b]->start; };
    std::size_t groupCount = 0;
    float top = 0.0f;
    float low = 0.0f;
    const auto finish = [&]
    {
        if (groupCount == 0)
            return;
        auto& group = groups[groupCount - 1];
        if (!startsRise)
            std::sort(group.members.begin(), group.members.end(), byStart);
        group.minDb = low - offset;
        group.maxDb = top - offset;
    };
    for (const auto& [level, hit] : ordered)
    {
        const std::uint32_t index = hit.second;
        if (!hits[index]->active)
            continue;
        if (groupCount > 0 && std::abs(top - level) < separationDb)
        {
            groups[groupCount - 1].members.push_back(index);
            low = std::min(low, level);
            continue;
        }
        finish();
        // Groups of an earlier run are reused with their members' capacity.
        if (groups.size() == groupCount)
            groups.emplace_back();
        groups[groupCount].members.clear();
        groups[groupCount].members.push_back(index);
        ++groupCount;
        top = low = level;
    }
    finish();
    groups.resize(groupCount);
    // In rising start order the members are listed by one walk of the positions.
    auto& groupOf = scratch.groupOf;
    if (startsRise)
    {
        groupOf.assign(hits.size(), noGroup);
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
            for (const auto member : groups[g].members)
                groupOf[member] = static_cast<std::uint32_t>(g);
            groups[g].members.clear();
        }
        for (std::uint32_t i = 0; i < hits.size(); ++i)
            if (groupOf[i] != noGroup)
                groups[groupOf[i]].members.push_back(i);
    }

    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.maxDb < b.maxDb; });

    const auto lastGroup = static_cast<std::int64_t>(groups.size()) - 1;
    auto& moved = scratch.moved;
    for (std::int64_t g = 0; g <= lastGroup; ++g)
    {
        auto& members = groups[static_cast<std::size_t>(g)].members;
        const std::size_t present = members.size();
        moved.clear();
        for (std::size_t m = 0; m < present; ++m)
        {
            FatSample& hit = *hits[members[m]];
            if (hit.rrShift == 0)
                continue;
            const std::int64_t target = std::clamp<std::int64_t>(g + hit.rrShift, 0, lastGroup);
            if (target == g)
                continue;
            hit.rrShift = 0;
            groups[static_cast<std::size_t>(target)].members.push_back(members[m]);
            moved.push_back(static_cast<std::uint32_t>(m));
        }
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            members.erase(members.begin() + *it);
    }

    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& group) { return group.members.empty(); }),
                 groups.end());

    auto& groupLevels = scratch.groupLevels;
    groupLevels.clear();
    if (startsRise)
    {
        // Each hit is in one group at most: the positions in order are the starts in order.
        groupOf.assign(hits.size(), noGroup);
        for (std::size_t g = 0; g < groups.size(); ++g)
            for (const auto member : groups[g].members)
                groupOf[member] = static_cast<std::uint32_t>(g);
        for (std::uint32_t i = 0; i < hits.size(); ++i)
            if (groupOf[i] != noGroup)
                groupLevels.emplace_back(hits[i]->start, groups[groupOf[i]].maxDb);
    }
    else
    {
        for (const auto& group : groups)
            for (const auto member : group.members)
                groupLevels.emplace_back(hits[member]->start, group.maxDb);
        std::stable_sort(groupLevels.begin(), groupLevels.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // A grouped hit's cuts end with its group's level, the others with their relative
    // RMS level: both are written in one walk of each track's chops.
    auto& cutLevels = scratch.cutLevels;
    cutLevels.clear();
    cutLevels.reserve(relative.size() + groupLevels.size());
    auto rmsLevel = relative.begin();
    auto groupLevel = groupLevels.begin();
    while (rmsLevel != relative.end() || groupLevel != groupLevels.end())
    {
        if (groupLevel == groupLevels.end() || (rmsLevel != relative.end() && rmsLevel->first < groupLevel->first))
        {
            cutLevels.push_back(*rmsLevel++);
            continue;
        }
        if (rmsLevel != relative.end() && rmsLevel->first == groupLevel->first)
            ++rmsLevel;
        cutLevels.push_back(*groupLevel++);
    }
    writeCutLevels(cutLevels);

    if (maxRoundRobins > 0)
    {
        for (auto& group : groups)
        {
            std::sort(group.members.begin(), group.members.end(), byStart);
            while (group.members.size() > static_cast<std::size_t>(maxRoundRobins))
            {
                hits[group.members.back()]->active = false;
                group.members.pop_back();
            }
        }
    }
}
