// Levels, round-robin groups and dB layers of a sound's hits.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "common/Log.h"
#include "common/Parallel.h"
#include "common/SharedOwner.h"
#include "sound/DrumImporter.h"
#include "sound/Levels.h"
#include "sound/TailDetector.h"

namespace
{
constexpr float floorDb = -100.0f;

// The number of frames at the end of a hit that the fade-out scales: 0 without a fade.
int fadeLength(int length, double sampleRate, int fadeMs)
{
    if (fadeMs <= 0)
        return 0;
    const double product = sampleRate * fadeMs / 1000.0;
    return std::max(0, std::isfinite(product) && product < length ? static_cast<int>(product) : length);
}

// Scales the last n frames by a gain that is 1 on the first of them and falls by 1/n a frame.
void applyFadeOut(juce::AudioBuffer<float>& buffer, int n)
{
    const int length = buffer.getNumSamples();
    if (n <= 0 || n > length)
        return;
    const float step = 1.0f / static_cast<float>(n);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* data = buffer.getWritePointer(ch, length - n);
        float gain = 1.0f;
        for (int i = 0; i < n; ++i)
        {
            data[i] *= gain;
            gain -= step;
        }
    }
}

// True when fading the last n frames of [start, start + length) would change any of
// them: the first faded frame keeps its value, so only the ones after it count.
bool fadeChangesSamples(const juce::AudioBuffer<float>& audio, int start, int length, int n)
{
    if (n <= 1)
        return false;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto range =
            juce::FloatVectorOperations::findMinAndMax(audio.getReadPointer(ch, start + length - n + 1), n - 1);
        if (range.getStart() != 0.0f || range.getEnd() != 0.0f)
            return true;
    }
    return false;
}

// The hit's audio [start, start + length) with the fade-out applied. Inside the track
// the layer shares the track's frames and holds only those the fade changes; a range
// reaching outside the audio is a whole copy whose missing part stays silent.
std::shared_ptr<const HitLayer> makeLayer(const std::shared_ptr<juce::AudioBuffer<float>>& track, int start, int length,
                                          double sampleRate, int fadeMs)
{
    const juce::AudioBuffer<float>* audio = track.get();
    const int channels = audio != nullptr ? audio->getNumChannels() : 0;
    const int available = audio != nullptr ? audio->getNumSamples() : 0;
    const int faded = fadeLength(length, sampleRate, fadeMs);
    if (audio != nullptr && !audio->hasBeenCleared() && start >= 0 && length > 0 && start <= available - length)
    {
        // The track's buffer is never written once the track is imported.
        const int own = fadeChangesSamples(*audio, start, length, faded) ? faded : 0;
        juce::AudioBuffer<float> end(channels, own);
        for (int ch = 0; ch < channels && own > 0; ++ch)
            end.copyFrom(ch, 0, *audio, ch, start + length - own, own);
        applyFadeOut(end, own);
        return std::make_shared<const HitLayer>(track, start, length - own, std::move(end));
    }

    juce::AudioBuffer<float> copy(channels, length);
    const int from = std::clamp(start, 0, available);
    const int offset = from - start;
    const int count = std::clamp(std::min(available - from, length - offset), 0, length);
    if (audio == nullptr || audio->hasBeenCleared() || count <= 0)
    {
        copy.clear();
    }
    else
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            if (offset > 0)
                copy.clear(ch, 0, std::min(offset, length));
            copy.copyFrom(ch, offset, *audio, ch, from, count);
            if (offset + count < length)
                copy.clear(ch, offset + count, length - offset - count);
        }
    }
    if (!copy.hasBeenCleared())
        applyFadeOut(copy, faded);
    return std::make_shared<const HitLayer>(std::move(copy));
}
} // namespace

namespace
{
// overrideCutDb for many starts at once: levels are in ascending start order, so the
// chop map is walked once instead of searched for each.
void overrideCutDbs(Track::ChopMap& chopMap, const std::vector<std::pair<int, float>>& levels)
{
    auto chop = chopMap.begin();
    for (const auto& [start, db] : levels)
    {
        while (chop != chopMap.end() && chop->first < start)
            ++chop;
        if (chop == chopMap.end() || chop->first != start)
        {
            DrumImporter::overrideCutDb(chopMap, start, db);
            continue;
        }
        chop->second->db = static_cast<double>(db);
    }
}
} // namespace

bool DrumImporter::activeHitCountsMatch(const TrackList& trackList)
{
    if (trackList.size() < 2)
        return true;
    const auto activeCount = [](const Track& track)
    {
        return std::count_if(track.chops->begin(), track.chops->end(),
                             [](const auto& entry) { return entry.second->active; });
    };
    const auto first = activeCount(*trackList.front());
    return std::all_of(trackList.begin() + 1, trackList.end(),
                       [&](const auto& track) { return activeCount(*track) == first; });
}

void DrumImporter::overrideCutDb(Track::ChopMap& chopMap, int start, float db)
{
    const auto found = chopMap.find(start);
    if (found == chopMap.end())
    {
        logLine(LogLevel::warn, "trying to override a cut db that doesn't exist");
        return;
    }
    found->second->db = static_cast<double>(db);
}

void DrumImporter::removeFatSample(FatSampleList& hits, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= hits.size())
    {
        logLine(LogLevel::warn, "trying to remove a fatsample out of bound");
        return;
    }
    hits.erase(hits.begin() + index);
}

void DrumImporter::validateAllCuts()
{
    std::map<int, float> referenceHits;
    for (std::size_t i = 0; i < tracks->size(); ++i)
        (*tracks)[i]->validateCuts(static_cast<int>(i), referenceHits, silenceDb, maxChopLength);
}

void DrumImporter::normaliseCutLevels()
{
    for (auto& track : *tracks)
        track->normaliseValidatedLevels();
}

std::shared_ptr<FatSampleList> DrumImporter::buildFatSamples()
{
    auto list = std::make_shared<FatSampleList>();
    if (tracks->empty())
        return list;

    const double hitRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const std::size_t trackCount = tracks->size();
    const std::size_t hitCount = tracks->front()->chops->size();
    layerCache.resize(trackCount);
    nextLayerCache.resize(trackCount);
    orderedChops.resize(trackCount);

    for (std::size_t t = 0; t < trackCount; ++t)
    {
        const auto& track = *(*tracks)[t];
        if (track.chops->size() > hitCount)
            throw std::out_of_range(fmt::format("Track {} has more cuts than the first track", t + 1));
        // The cache and the chops are both in ascending start order: one walk keeps
        // the entries of unchanged hits and notes the ones to make again. With as many
        // cuts as entries (a cut moved, none added or removed) the entries are updated
        // where they are; otherwise they are merged by start into the spare vector.
        auto& cache = layerCache[t];
        auto& next = nextLayerCache[t];
        auto& ordered = orderedChops[t];
        const bool inPlace = cache.size() == track.chops->size();
        auto& entries = inPlace ? cache : next;
        if (!inPlace)
        {
            next.clear();
            next.reserve(track.chops->size());
        }
        ordered.clear();
        ordered.reserve(track.chops->size());
        staleLayers.clear();
        std::size_t cached = 0;
        for (const auto& [key, chop] : *track.chops)
        {
            const int length = std::max(0, chop->length);
            std::pair<int, CachedLayer>* slot = nullptr;
            if (inPlace)
            {
                slot = &cache[ordered.size()];
                if (slot->first != chop->start)
                    *slot = {chop->start, CachedLayer{}};
            }
            else
            {
                while (cached < cache.size() && cache[cached].first < chop->start)
                    ++cached;
                slot = &next.emplace_back(chop->start, CachedLayer{});
                if (cached < cache.size() && cache[cached].first == chop->start)
                    slot->second = std::move(cache[cached++].second);
            }
            const auto& entry = slot->second;
            if (entry.buffer == nullptr || !sameOwner(entry.source, track.audio) || entry.length != length ||
                entry.fadeMs != sampleFadeOutMs || entry.sampleRate != hitRate)
                staleLayers.push_back(ordered.size());
            ordered.push_back(chop.get());
        }

        // New layers read and copy only their faded frames: a track's worth (an import)
        // is made on several threads, a few (an edit) on this one.
        constexpr std::size_t layersPerTask = 16;
        const auto& stale = staleLayers;
        runInParallel((stale.size() + layersPerTask - 1) / layersPerTask, usableCoreCount(),
                      [&](std::size_t task)
                      {
                          const auto last = std::min(stale.size(), (task + 1) * layersPerTask);
                          for (std::size_t i = task * layersPerTask; i < last; ++i)
                          {
                              const auto& chop = *ordered[stale[i]];
                              const int length = std::max(0, chop.length);
                              entries[stale[i]].second =
                                  CachedLayer{track.audio, length, sampleFadeOutMs, hitRate,
                                              makeLayer(track.audio, chop.start, length, hitRate, sampleFadeOutMs)};
                          }
                      });
        if (!inPlace)
            std::swap(cache, next);
    }

    list->reserve(hitCount);
    for (std::size_t k = 0; k < hitCount; ++k)
    {
        auto hit = std::make_shared<FatSample>();
        hit->sampleRate = hitRate;
        hit->layers.reserve(trackCount);
        hit->layerRanges.reserve(trackCount);
        hit->layerLevelsDb.reserve(trackCount);
        list->push_back(std::move(hit));
    }
    for (std::size_t t = 0; t < trackCount; ++t)
    {
        const auto& ordered = orderedChops[t];
        const auto& layers = layerCache[t];
        // A track with fewer cuts gives the later hits no layer.
        for (std::size_t k = 0; k < ordered.size(); ++k)
        {
            const auto& chop = *ordered[k];
            const auto& entry = layers[k].second;
            auto& hit = *(*list)[k];

            // The entry knows the layer's length: the layer itself is not read unless measured.
            hit.longestLayerLength = std::max<std::int64_t>(hit.longestLayerLength, entry.length);
            const float stored = static_cast<float>(chop.db);
            const float level = stored > floorDb ? stored : peakDb(*entry.buffer);

            hit.layers.push_back(entry.buffer);
            hit.layerRanges.emplace_back(chop.start, chop.start + chop.length);
            hit.layerLevelsDb.push_back(level);

            if (t == 0)
            {
                hit.start = chop.start;
                hit.active = chop.active;
                hit.rrShift = chop.rrShift;
            }
        }
    }
    return list;
}

std::vector<std::unique_ptr<DrumImporter::RoundRobinGroup>> DrumImporter::groupAlternativeSamples(FatSampleList& hits)
{
    // Each hit's level, kept beside it while the list is ordered.
    std::vector<std::pair<float, std::shared_ptr<FatSample>>> ordered;
    ordered.reserve(hits.size());
    float offset = 0.0f;
    const bool rms = roundRobinGrouping == 1;
    // The hits' RMS levels relative to the loudest active one, in start order.
    std::vector<std::pair<int, float>> relative;

    if (rms && !tracks->empty())
    {
        offset = floorDb;
        auto& first = *tracks->front();
        const juce::AudioBuffer<float>* audio = first.audio.get();
        const int audioLength = audio != nullptr ? audio->getNumSamples() : 0;
        const int channels = audio != nullptr ? audio->getNumChannels() : 0;
        std::vector<std::pair<int, float>> recorded;
        recorded.reserve(hits.size());

        // The hits are usually in the first track's order: its chops are walked beside
        // them, and searched only for a hit out of that order.
        auto cursor = first.chops->begin();
        for (const auto& hit : hits)
        {
            if (cursor == first.chops->end() || cursor->first != hit->start)
                cursor = first.chops->find(hit->start);
            if (cursor == first.chops->end())
                throw std::out_of_range("map::at:  key not found");
            auto& chop = *(cursor++)->second;
            if (rmsWindowMs < 1 || rmsWindowMs > 1000)
                throw std::invalid_argument("RMS window must be between 1 and 1000 ms");
            const double w = rmsWindowMs * first.sampleRate / 1000.0;
            if (!std::isfinite(w) || w <= 0.0 || w > static_cast<double>(INT_MAX))
                throw std::invalid_argument("Invalid sample rate for RMS measurement");
            const int window = std::max(1, roundToIntClamped(w));
            const std::int64_t following =
                audio == nullptr || chop.start > audioLength ? 0 : static_cast<std::int64_t>(audioLength) - chop.start;
            const std::int64_t n = std::min<std::int64_t>(
                {window, chop.length, static_cast<std::int64_t>(chop.end) - chop.start, following});
            const int count = n < 0 ? 0 : static_cast<int>(n);

            Track::RmsMeasurement key;
            key.windowMs = rmsWindowMs;
            key.start = chop.start;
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
                    if (chop.start < 0 || chop.start >= audioLength || audioLength - chop.start < n)
                        throw std::out_of_range("RMS measurement is outside the audio buffer");
                    level = rmsDb(*audio, chop.start, count);
                }
                key.levelDb = level;
                chop.rmsMeasurement = key;
            }

            recorded.emplace_back(hit->start, level);
            ordered.emplace_back(level, hit);
            if (hit->active)
                offset = std::max(offset, level);
        }

        // In start order, the last level of a start kept, as a map would keep it.
        std::stable_sort(recorded.begin(), recorded.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        relative.reserve(recorded.size());
        for (std::size_t i = 0; i < recorded.size(); ++i)
            if (i + 1 == recorded.size() || recorded[i + 1].first != recorded[i].first)
                relative.emplace_back(recorded[i].first, recorded[i].second - offset);
    }
    else
    {
        for (const auto& hit : hits)
            ordered.emplace_back(hit->levelDb(), hit);
    }

    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b)
              {
                  if (a.first != b.first)
                      return a.first > b.first;
                  return a.second->start < b.second->start;
              });
    for (std::size_t i = 0; i < ordered.size(); ++i)
        hits[i] = ordered[i].second;

    std::vector<std::unique_ptr<RoundRobinGroup>> groups;
    float top = 0.0f;
    float low = 0.0f;
    const auto finish = [&]
    {
        if (groups.empty())
            return;
        auto& group = *groups.back();
        std::sort(group.hits.begin(), group.hits.end(),
                  [](const auto& a, const auto& b) { return a->start < b->start; });
        group.minDb = low - offset;
        group.maxDb = top - offset;
    };
    bool open = false;
    for (const auto& [level, hit] : ordered)
    {
        if (!hit->active)
            continue;
        if (open && std::abs(top - level) < separationDb)
        {
            groups.back()->hits.push_back(hit);
            low = std::min(low, level);
            continue;
        }
        finish();
        groups.push_back(std::make_unique<RoundRobinGroup>());
        groups.back()->hits.push_back(hit);
        top = low = level;
        open = true;
    }
    finish();

    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a->maxDb < b->maxDb; });

    const auto groupCount = static_cast<std::int64_t>(groups.size());
    for (std::int64_t g = 0; g < groupCount; ++g)
    {
        auto& group = *groups[static_cast<std::size_t>(g)];
        const std::size_t present = group.hits.size();
        std::vector<int> moved;
        for (std::size_t m = 0; m < present; ++m)
        {
            const auto hit = group.hits[m];
            if (hit->rrShift == 0)
                continue;
            const std::int64_t target = std::clamp<std::int64_t>(g + hit->rrShift, 0, groupCount - 1);
            if (target == g)
                continue;
            hit->rrShift = 0;
            groups[static_cast<std::size_t>(target)]->hits.push_back(hit);
            moved.push_back(static_cast<int>(m));
        }
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            removeFatSample(group.hits, *it);
    }

    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& group) { return group->hits.empty(); }),
                 groups.end());

    std::vector<std::pair<int, float>> groupLevels;
    for (const auto& group : groups)
        for (const auto& hit : group->hits)
            groupLevels.emplace_back(hit->start, group->maxDb);
    std::stable_sort(groupLevels.begin(), groupLevels.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // A grouped hit's cuts end with its group's level, the others with their relative
    // RMS level: both are written in one walk of each track's chops.
    std::vector<std::pair<int, float>> cutLevels;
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
    for (auto& track : *tracks)
        overrideCutDbs(*track->chops, cutLevels);

    if (maxRoundRobins > 0)
    {
        for (auto& group : groups)
        {
            std::sort(group->hits.begin(), group->hits.end(),
                      [](const auto& a, const auto& b) { return a->start < b->start; });
            while (group->hits.size() > static_cast<std::size_t>(maxRoundRobins))
            {
                group->hits.back()->active = false;
                group->hits.pop_back();
            }
        }
    }

    return groups;
}

void DrumImporter::calculateAlternativeSamples(bool keepSampleEdits)
{
    const auto startTime = std::chrono::steady_clock::now();
    if (!activeHitCountsMatch(*tracks))
        return;

    try
    {
        validateAllCuts();
        normaliseCutLevels();

        auto list = buildFatSamples();
        if (list->empty())
            return;
        fatSamples = std::make_shared<FatSampleList>(*list);

        const auto groups = groupAlternativeSamples(*list);

        if (!keepSampleEdits)
        {
            alternativeSampleDbRanges.clear();
        }
        else
        {
            bool keep = alternativeSampleDbRanges.size() == groups.size();
            if (keep && samplesStats != nullptr && !samplesStats->empty())
            {
                keep = samplesStats->size() == groups.size();
                for (std::size_t i = 0; keep && i < groups.size(); ++i)
                    keep = (*samplesStats)[i].minDb == groups[i]->minDb && (*samplesStats)[i].maxDb == groups[i]->maxDb;
            }
            if (!keep)
                alternativeSampleDbRanges.clear();
        }

        auto stats = std::make_shared<std::vector<Stat>>();
        for (const auto& group : groups)
        {
            Stat stat;
            stat.activeMembers = static_cast<int>(
                std::count_if(group->hits.begin(), group->hits.end(), [](const auto& hit) { return hit->active; }));
            stat.minDb = group->minDb;
            stat.maxDb = group->maxDb;
            stat.separationDb = separationDb;
            for (const auto& hit : group->hits)
                stat.members.push_back(hit->start);
            stats->push_back(std::move(stat));
        }
        samplesStats = stats;

        const auto elapsed = std::chrono::steady_clock::now() - startTime;
        logLine(LogLevel::debug, "** {}{}ms **", "calculating alternative samples, took: ",
                std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000);

        updateSamplesStats();
        updateFatSamples();
    }
    catch (const std::exception& error)
    {
        if (!notifyListeners)
            throw;
        showError("Samples calculation error", error.what());
    }
}
