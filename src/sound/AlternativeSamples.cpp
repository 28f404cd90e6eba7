// The alternative samples of a sound: its cuts validated, its hits built across the
// tracks, then grouped (RoundRobinGrouping.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "log/Log.h"
#include "common/Parallel.h"
#include "common/SharedOwner.h"
#include "sound/DrumImporter.h"
#include "sound/Levels.h"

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

void DrumImporter::listChopsInOrder()
{
    listedChops.resize(tracks->size());
    for (std::size_t t = 0; t < tracks->size(); ++t)
        (*tracks)[t]->listChops(listedChops[t]);
}

bool DrumImporter::listedActiveCountsMatch() const
{
    const auto activeCount = [](const std::vector<Track::ListedChop>& chops)
    { return std::count_if(chops.begin(), chops.end(), [](const auto& chop) { return chop.active; }); };
    if (listedChops.size() < 2)
        return true;
    const auto first = activeCount(listedChops.front());
    return std::all_of(listedChops.begin() + 1, listedChops.end(),
                       [&](const auto& chops) { return activeCount(chops) == first; });
}

void DrumImporter::takeAllListedCuts()
{
    listChopsInOrder();
    for (std::size_t t = 0; t < tracks->size(); ++t)
        (*tracks)[t]->takeListedCuts(listedChops[t]);
}

void DrumImporter::checkAllCuts()
{
    std::size_t checked = 0;
    try
    {
        for (; checked < tracks->size(); ++checked)
            (*tracks)[checked]->checkCuts(static_cast<int>(checked), referenceLevels, silenceDb, maxChopLength,
                                          listedChops[checked]);
    }
    catch (...)
    {
        for (std::size_t t = 0; t < checked; ++t)
            (*tracks)[t]->applyCheckedCuts();
        throw;
    }
}

void DrumImporter::validateAllCuts(bool relativeLevels)
{
    checkAllCuts();
    if (relativeLevels)
        for (auto& track : *tracks)
            track->makeCheckedLevelsRelative();
    applyAllCheckedCuts();
}

void DrumImporter::applyAllCheckedCuts()
{
    for (auto& track : *tracks)
        track->applyCheckedCuts();
}

std::shared_ptr<FatSampleList> DrumImporter::buildFatSamples()
{
    takeAllListedCuts();
    return buildCheckedFatSamples();
}

std::shared_ptr<FatSampleList> DrumImporter::buildCheckedFatSamples()
{
    if (tracks->empty())
        return std::make_shared<FatSampleList>();

    const double hitRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const std::size_t trackCount = tracks->size();
    const std::size_t hitCount = tracks->front()->checkedCuts().size();
    for (std::size_t t = 0; t < trackCount; ++t)
        if ((*tracks)[t]->checkedCuts().size() > hitCount)
            throw std::out_of_range(fmt::format("Track {} has more cuts than the first track", t + 1));

    auto block = fatSamplePool.take(hitCount);
    layerCache.resize(trackCount);

    for (std::size_t t = 0; t < trackCount; ++t)
    {
        auto& track = *(*tracks)[t];
        const auto& cuts = track.checkedCuts();
        auto& layers = layerCache[t];
        if (!sameOwner(layers.source, track.audio) || layers.fadeMs != sampleFadeOutMs || layers.sampleRate != hitRate)
        {
            layers.entries.clear();
            layers.source = track.audio;
            layers.fadeMs = sampleFadeOutMs;
            layers.sampleRate = hitRate;
        }
        // The cache and the chops are both in ascending start order: one walk keeps
        // the entries of unchanged hits and notes the ones to make again. With as many
        // cuts as entries (a cut moved, none added or removed) the entries are updated
        // where they are; otherwise they are merged by start into the spare vector.
        const bool inPlace = layers.entries.size() == cuts.size();
        if (!inPlace)
        {
            layers.spare.clear();
            layers.spare.reserve(cuts.size());
        }
        auto& entries = inPlace ? layers.entries : layers.spare;
        staleLayers.clear();
        std::size_t cached = 0;
        for (std::size_t k = 0; k < cuts.size(); ++k)
        {
            const auto& chop = cuts[k];
            const int length = std::max(0, chop.length);
            CachedLayer* entry = nullptr;
            if (inPlace)
            {
                entry = &entries[k];
            }
            else
            {
                while (cached < layers.entries.size() && layers.entries[cached].start < chop.start)
                    ++cached;
                entry = &entries.emplace_back();
                if (cached < layers.entries.size() && layers.entries[cached].start == chop.start)
                    *entry = std::move(layers.entries[cached++]);
            }
            if (entry->layer == nullptr || entry->start != chop.start || entry->length != length)
                staleLayers.push_back(k);
        }
        if (!inPlace)
            std::swap(layers.entries, layers.spare);

        // New layers read and copy only their faded frames: a track's worth (an import)
        // is made on several threads, a few (an edit) on this one.
        constexpr std::size_t layersPerTask = 16;
        auto made = std::vector<std::shared_ptr<const HitLayer>>(staleLayers.size());
        const std::size_t tasks = (staleLayers.size() + layersPerTask - 1) / layersPerTask;
        // The core count costs a system call: an edit's few layers need no threads.
        runInParallel(tasks, tasks > 1 ? usableCoreCount() : 1,
                      [&](std::size_t task)
                      {
                          const auto last = std::min(staleLayers.size(), (task + 1) * layersPerTask);
                          for (std::size_t i = task * layersPerTask; i < last; ++i)
                          {
                              const auto& chop = cuts[staleLayers[i]];
                              made[i] = makeLayer(track.audio, chop.start, std::max(0, chop.length), hitRate,
                                                  sampleFadeOutMs);
                          }
                      });
        for (std::size_t i = 0; i < staleLayers.size(); ++i)
        {
            auto& entry = layers.entries[staleLayers[i]];
            const auto& chop = cuts[staleLayers[i]];
            entry = CachedLayer{chop.start, std::max(0, chop.length), std::move(made[i])};
        }
    }

    // Each hit takes its layers track by track; a track with fewer cuts gives the later
    // hits no layer. A reused sample already holds most of its layers: only the ones
    // that changed are assigned, so the others' counts are not touched.
    for (std::size_t k = 0; k < hitCount; ++k)
    {
        FatSample& hit = block->samples[k];
        hit.sampleRate = hitRate;
        hit.longestLayerLength = 0;
        hit.levelLayerIndex = 0;
        std::size_t layerCount = 0;
        for (std::size_t t = 0; t < trackCount; ++t)
        {
            const auto& cuts = (*tracks)[t]->checkedCuts();
            if (k >= cuts.size())
                continue;
            const auto& chop = cuts[k];
            const auto& entry = layerCache[t].entries[k];

            // The entry knows the layer's length: the layer itself is not read unless measured.
            hit.longestLayerLength = std::max<std::int64_t>(hit.longestLayerLength, entry.length);
            const float stored = static_cast<float>(chop.db);
            const float level = stored > floorDb ? stored : peakDb(*entry.layer);
            const std::pair<int, int> range{chop.start, chop.start + chop.length};

            if (layerCount < hit.layers.size())
            {
                if (hit.layers[layerCount] != entry.layer)
                    hit.layers[layerCount] = entry.layer;
                hit.layerRanges[layerCount] = range;
                hit.layerLevelsDb[layerCount] = level;
            }
            else
            {
                if (hit.layers.capacity() < trackCount)
                {
                    hit.layers.reserve(trackCount);
                    hit.layerRanges.reserve(trackCount);
                    hit.layerLevelsDb.reserve(trackCount);
                }
                hit.layers.push_back(entry.layer);
                hit.layerRanges.push_back(range);
                hit.layerLevelsDb.push_back(level);
            }
            ++layerCount;

            if (t == 0)
            {
                hit.start = chop.start;
                hit.active = chop.active;
                hit.rrShift = chop.rrShift;
            }
        }
        hit.layers.resize(layerCount);
        hit.layerRanges.resize(layerCount);
        hit.layerLevelsDb.resize(layerCount);
    }
    return FatSamplePool::listOf(block, hitCount);
}

void DrumImporter::calculateAlternativeSamples(bool keepSampleEdits)
{
    const auto startTime = std::chrono::steady_clock::now();
    // The one walk of the chop maps in a run, before anything changes.
    listChopsInOrder();
    if (!listedActiveCountsMatch())
        return;

    try
    {
        checkAllCuts();
        for (auto& track : *tracks)
            track->makeCheckedLevelsRelative();

        // The chops take the checked values once, at the end, or where a later step
        // fails, with what the steps before it set.
        auto& hits = grouping.hits;
        auto& groups = grouping.groups;
        try
        {
            auto list = buildCheckedFatSamples();
            if (list->empty())
            {
                applyAllCheckedCuts();
                return;
            }
            // The grouping orders positions, not the list, so the list stays in hit order.
            fatSamples = list;

            hits.clear();
            for (const auto& hit : *list)
                hits.push_back(hit.get());
            groupListedHits(hits, groups, grouping.levelOrder);
        }
        catch (...)
        {
            applyAllCheckedCuts();
            throw;
        }
        applyAllCheckedCuts();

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
                    keep = (*samplesStats)[i].minDb == groups[i].minDb && (*samplesStats)[i].maxDb == groups[i].maxDb;
            }
            if (!keep)
                alternativeSampleDbRanges.clear();
        }

        auto stats = std::make_shared<std::vector<Stat>>();
        stats->reserve(groups.size());
        for (const auto& group : groups)
        {
            Stat stat;
            stat.activeMembers = static_cast<int>(std::count_if(group.members.begin(), group.members.end(),
                                                                [&](auto member) { return hits[member]->active; }));
            stat.minDb = group.minDb;
            stat.maxDb = group.maxDb;
            stat.separationDb = separationDb;
            stat.members.reserve(group.members.size());
            for (const auto member : group.members)
                stat.members.push_back(hits[member]->start);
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
