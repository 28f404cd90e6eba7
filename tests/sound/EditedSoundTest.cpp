// Edited sounds against sounds built afresh, and the lists earlier runs left with
// their holders.
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sound/AlternativeSamplesFixture.h"

using kovani::test::blocks;
using kovani::test::cutsEvery;
using kovani::test::sameSamples;
using kovani::test::samplesOf;
using Mode = DrumImporter::TrackImportMode;

namespace
{
// Everything a recalculation produces, compared between two sounds.
void expectSameResults(const DrumImporter& edited, const DrumImporter& fresh)
{
    ASSERT_EQ(edited.fatSamples->size(), fresh.fatSamples->size());
    for (std::size_t i = 0; i < fresh.fatSamples->size(); ++i)
    {
        const auto& a = *(*edited.fatSamples)[i];
        const auto& b = *(*fresh.fatSamples)[i];
        ASSERT_EQ(a.start, b.start);
        EXPECT_EQ(a.active, b.active) << a.start;
        EXPECT_EQ(a.rrShift, b.rrShift) << a.start;
        EXPECT_EQ(a.layerRanges, b.layerRanges);
        EXPECT_EQ(a.layerLevelsDb, b.layerLevelsDb);
        EXPECT_EQ(a.longestLayerLength, b.longestLayerLength);
        ASSERT_EQ(a.layers.size(), b.layers.size());
        for (std::size_t j = 0; j < b.layers.size(); ++j)
        {
            ASSERT_EQ(a.layers[j]->getNumSamples(), b.layers[j]->getNumSamples());
            ASSERT_EQ(a.layers[j]->getNumChannels(), b.layers[j]->getNumChannels());
            EXPECT_TRUE(sameSamples(*a.layers[j], *b.layers[j])) << "hit " << a.start << " layer " << j;
        }
    }
    for (std::size_t t = 0; t < fresh.tracks->size(); ++t)
    {
        const auto& freshChops = *(*fresh.tracks)[t]->chops;
        const auto& editedChops = *(*edited.tracks)[t]->chops;
        ASSERT_EQ(editedChops.size(), freshChops.size());
        for (const auto& [start, chop] : freshChops)
        {
            ASSERT_EQ(editedChops.count(start), 1u) << start;
            const auto& other = *editedChops.at(start);
            EXPECT_EQ(other.db, chop->db) << start;
            EXPECT_EQ(other.end, chop->end) << start;
            EXPECT_EQ(other.length, chop->length) << start;
            EXPECT_EQ(other.active, chop->active) << start;
        }
    }
    ASSERT_EQ(edited.samplesStats->size(), fresh.samplesStats->size());
    for (std::size_t g = 0; g < fresh.samplesStats->size(); ++g)
    {
        const auto& a = (*edited.samplesStats)[g];
        const auto& b = (*fresh.samplesStats)[g];
        EXPECT_EQ(a.members, b.members);
        EXPECT_EQ(a.activeMembers, b.activeMembers);
        EXPECT_EQ(a.minDb, b.minDb);
        EXPECT_EQ(a.maxDb, b.maxDb);
    }
}
} // namespace

TEST_F(AlternativeSamples, AnEditGivesTheResultsOfAFreshSoundAndCopiesOnlyWhatChanged)
{
    auto edited = makeSound(false, {0.5f, 0.45f, 0.1f});
    const auto untouched = (*edited->fatSamples)[0]->layers[1];
    for (auto& track : *edited->tracks)
    {
        const auto chop = track->chops->at(10000);
        track->chops->erase(10000);
        (*track->chops)[10100] = std::make_shared<Track::Chop>(chop->movedBy(100));
    }
    edited->calculateAlternativeSamples(false);
    EXPECT_EQ((*edited->fatSamples)[0]->layers[1], untouched);

    auto cuts = cutsEvery(10000, 3);
    cuts[1].start = 10100;
    auto fresh = makeSound(false, {0.5f, 0.45f, 0.1f}, cuts);
    ASSERT_NO_FATAL_FAILURE(expectSameResults(*edited, *fresh));

    // A new fade makes new copies.
    edited->sampleFadeOutMs = 0;
    edited->calculateAlternativeSamples(true);
    const auto& unfaded = *(*edited->fatSamples)[0]->layers[0];
    EXPECT_NE((*edited->fatSamples)[0]->layers[1], untouched);
    EXPECT_EQ(unfaded.getSample(0, unfaded.getNumSamples() - 1),
              edited->tracks->front()->audio->getSample(0, unfaded.getNumSamples() - 1));
}

namespace
{
// What a list of fat samples showed, copied out of it.
struct ListCopy
{
    struct Hit
    {
        int start = 0;
        bool active = false;
        int rrShift = 0;
        std::vector<std::pair<int, int>> layerRanges;
        std::vector<float> layerLevelsDb;
        std::int64_t longestLayerLength = 0;
        std::vector<std::vector<std::vector<float>>> samples; // [layer][channel]
    };
    std::vector<Hit> hits;
};

ListCopy copyOf(const FatSampleList& list)
{
    ListCopy copy;
    for (const auto& sample : list)
    {
        ListCopy::Hit hit{sample->start,
                          sample->active,
                          sample->rrShift,
                          sample->layerRanges,
                          sample->layerLevelsDb,
                          sample->longestLayerLength,
                          {}};
        for (const auto& layer : sample->layers)
        {
            hit.samples.emplace_back();
            for (int ch = 0; ch < layer->getNumChannels(); ++ch)
                hit.samples.back().push_back(samplesOf(*layer, ch));
        }
        copy.hits.push_back(std::move(hit));
    }
    return copy;
}

void expectShows(const FatSampleList& list, const ListCopy& copy, const std::string& which)
{
    SCOPED_TRACE(which);
    const auto now = copyOf(list);
    ASSERT_EQ(now.hits.size(), copy.hits.size());
    for (std::size_t i = 0; i < copy.hits.size(); ++i)
    {
        const auto& a = now.hits[i];
        const auto& b = copy.hits[i];
        EXPECT_EQ(a.start, b.start) << i;
        EXPECT_EQ(a.active, b.active) << i;
        EXPECT_EQ(a.rrShift, b.rrShift) << i;
        EXPECT_EQ(a.layerRanges, b.layerRanges) << i;
        EXPECT_EQ(a.layerLevelsDb, b.layerLevelsDb) << i;
        EXPECT_EQ(a.longestLayerLength, b.longestLayerLength) << i;
        EXPECT_TRUE(a.samples == b.samples) << "samples of hit " << i;
    }
}
} // namespace

// Runs reuse the fat samples and layers no list shows any more. Lists that callers
// still hold (the views and the player keep the last ones they were sent) must show
// what they showed when they were made, through edits that replace their hits' layers,
// add and remove hits and change the fade, and after the sound is gone. A layer taken
// out of a list (the preview player keeps only the layers) owns its samples alone.
TEST_F(AlternativeSamples, ListsStillHeldShowWhatTheyShowedThroughLaterRuns)
{
    auto sound = makeSound(false, {0.5f, 0.45f, 0.1f, 0.3f, 0.2f});
    const auto moveCut = [&](int from, int to)
    {
        for (auto& track : *sound->tracks)
        {
            const auto chop = track->chops->at(from);
            track->chops->erase(from);
            (*track->chops)[to] = std::make_shared<Track::Chop>(chop->movedBy(to - from));
        }
    };
    const std::vector<std::function<void()>> edits{
        [&] { moveCut(10000, 10100); },
        [&] { moveCut(10100, 10000); },
        [&]
        {
            for (auto& track : *sound->tracks)
                track->chops->at(20000)->active = false;
        },
        [&]
        {
            for (auto& track : *sound->tracks)
            {
                auto chop = std::make_shared<Track::Chop>();
                chop->start = 45000;
                (*track->chops)[45000] = chop;
            }
        },
        [&] { sound->sampleFadeOutMs = 5; },
        [&] { moveCut(30000, 30200); },
        [&]
        {
            for (auto& track : *sound->tracks)
                track->chops->erase(45000);
        },
        [&] { moveCut(0, 300); },
        [&] { moveCut(300, 0); },
    };

    // Every other list is kept; the ones between are dropped at once, so their
    // samples and layers are free for the next runs.
    std::vector<std::pair<std::shared_ptr<FatSampleList>, ListCopy>> held;
    held.emplace_back(sound->fatSamples, copyOf(*sound->fatSamples));
    for (std::size_t e = 0; e < edits.size(); ++e)
    {
        edits[e]();
        sound->calculateAlternativeSamples(false);
        ASSERT_FALSE(sound->fatSamples->empty());
        if (e % 2 == 1)
            held.emplace_back(sound->fatSamples, copyOf(*sound->fatSamples));
        for (std::size_t h = 0; h < held.size(); ++h)
            expectShows(*held[h].first, held[h].second,
                        "list " + std::to_string(h) + " after edit " + std::to_string(e));
    }
    // A layer owns its samples without its list, as the preview player holds them.
    std::vector<std::shared_ptr<const HitLayer>> layersAlone;
    std::vector<std::vector<float>> samplesAlone;
    for (const auto& [list, copy] : held)
        for (const auto& sample : *list)
            for (const auto& layer : sample->layers)
            {
                layersAlone.push_back(layer);
                samplesAlone.push_back(samplesOf(*layer, 0));
            }
    // Only the last list stays; the earlier ones (with the layers of the first fade) go.
    held.erase(held.begin(), held.end() - 1);
    for (int e = 0; e < 6; ++e)
    {
        moveCut(e % 2 == 0 ? 0 : 200, e % 2 == 0 ? 200 : 0);
        sound->calculateAlternativeSamples(false);
    }
    for (std::size_t i = 0; i < layersAlone.size(); ++i)
        EXPECT_TRUE(samplesOf(*layersAlone[i], 0) == samplesAlone[i]) << "layer " << i;

    // The lists and layers own what they show.
    sound.reset();
    expectShows(*held.front().first, held.front().second, "the last list after the sound is gone");
    for (std::size_t i = 0; i < layersAlone.size(); ++i)
        EXPECT_TRUE(samplesOf(*layersAlone[i], 0) == samplesAlone[i]) << "layer " << i << " after the sound is gone";
}

// Random sequences of the edits a user makes (moving, adding and removing cuts,
// switching hits off, shifting them between groups, changing the grouping settings):
// after each, the edited sound must hold what a sound built afresh from its cuts holds.
TEST_F(AlternativeSamples, RandomEditSequencesGiveTheResultsOfAFreshSound)
{
    constexpr int blockCount = 14;
    constexpr int spacing = 10000;
    std::vector<float> amplitudes;
    for (int i = 0; i < blockCount; ++i)
        amplitudes.push_back(0.9f * std::pow(0.8f, static_cast<float>((i * 5) % blockCount)));
    // Each block falls slowly from its amplitude, so a moved cut finds other samples
    // and another peak: a measurement or layer kept for the old start would show.
    const auto sloped = [&](int channels, const std::vector<float>& levels)
    {
        auto audio = blocks(channels, levels, spacing, 9000);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample(ch, i, audio.getSample(ch, i) * (1.0f - static_cast<float>(i % spacing) / 20000.0f));
        return audio;
    };
    kovani::test::writeWav(folder / "close.wav", sloped(1, amplitudes), 44100.0, 32);
    std::vector<float> room;
    for (const float a : amplitudes)
        room.push_back(a * 0.5f);
    kovani::test::writeWav(folder / "room.wav", sloped(2, room), 44100.0, 32);
    kovani::test::writeWav(folder / "far.wav", sloped(1, room), 44100.0, 24);
    const std::vector<std::filesystem::path> files{folder / "close.wav", folder / "room.wav", folder / "far.wav"};

    const auto build = [&](const std::vector<Track::Chop>& cuts, const DrumImporter* settings)
    {
        auto sound = std::make_shared<DrumImporter>(false);
        for (const auto& file : files)
            sound->addTrack(kovani::test::fileUrls({file}), Mode::longWav, cuts);
        if (settings != nullptr)
        {
            sound->sampleFadeOutMs = settings->sampleFadeOutMs;
            sound->separationDb = settings->separationDb;
            sound->roundRobinGrouping = settings->roundRobinGrouping;
            sound->maxRoundRobins = settings->maxRoundRobins;
            sound->maxChopLength = settings->maxChopLength;
            sound->calculateAlternativeSamples(false);
        }
        return sound;
    };

    for (unsigned seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
        // Each block holds at most one cut, within its first 1500 samples, so a cut
        // never leaves its hit and its RMS window stays inside it.
        std::vector<int> cutOffset(blockCount, -1);
        std::vector<Track::Chop> initial;
        for (int b = 0; b < blockCount; b += 2)
        {
            cutOffset[static_cast<std::size_t>(b)] = 0;
            initial.push_back(Track::Chop{});
            initial.back().start = b * spacing;
        }
        auto edited = build(initial, nullptr);
        edited->calculateAlternativeSamples(false);

        for (int step = 0; step < 30; ++step)
        {
            const int block = pick(blockCount);
            const int start = block * spacing + cutOffset[static_cast<std::size_t>(block)];
            const bool hasCut = cutOffset[static_cast<std::size_t>(block)] >= 0;
            const auto forEachTrack = [&](const std::function<void(Track&)>& change)
            {
                for (auto& track : *edited->tracks)
                    change(*track);
            };
            switch (pick(9))
            {
            case 0: // move
                if (hasCut)
                {
                    const int offset = pick(1500);
                    forEachTrack(
                        [&](Track& track)
                        {
                            const auto chop = track.chops->at(start);
                            track.chops->erase(start);
                            // A moved cut carries its RMS measurement along, which a fresh
                            // build would take again on this sloped audio: dropped here,
                            // so that everything else can be compared.
                            auto moved = std::make_shared<Track::Chop>(chop->movedBy(block * spacing + offset - start));
                            moved->rmsMeasurement.reset();
                            (*track.chops)[moved->start] = moved;
                        });
                    cutOffset[static_cast<std::size_t>(block)] = offset;
                }
                break;
            case 1: // add or remove
                if (hasCut && edited->tracks->front()->chops->size() > 2)
                {
                    forEachTrack([&](Track& track) { track.chops->erase(start); });
                    cutOffset[static_cast<std::size_t>(block)] = -1;
                }
                else if (!hasCut)
                {
                    const int offset = pick(1500);
                    forEachTrack(
                        [&](Track& track)
                        {
                            auto chop = std::make_shared<Track::Chop>();
                            chop->start = block * spacing + offset;
                            (*track.chops)[chop->start] = chop;
                        });
                    cutOffset[static_cast<std::size_t>(block)] = offset;
                }
                break;
            case 2: // switch a hit on or off
                if (hasCut)
                    forEachTrack([&](Track& track)
                                 { track.chops->at(start)->active = !track.chops->at(start)->active; });
                break;
            case 3: // shift a hit to another group
                if (hasCut)
                    forEachTrack([&](Track& track) { track.chops->at(start)->rrShift = pick(3) - 1; });
                break;
            case 4: edited->sampleFadeOutMs = std::vector<int>{0, 5, 20}[static_cast<std::size_t>(pick(3))]; break;
            case 5:
                edited->separationDb = std::vector<float>{0.5f, 2.0f, 4.0f}[static_cast<std::size_t>(pick(3))];
                break;
            case 6: edited->roundRobinGrouping = pick(2); break;
            case 7: // a length limit keeps the length of a moved hit
                edited->maxChopLength = std::vector<double>{0.0, 0.05}[static_cast<std::size_t>(pick(2))];
                break;
            default: edited->maxRoundRobins = pick(3); break;
            }
            edited->calculateAlternativeSamples(false);

            std::vector<Track::Chop> cuts;
            for (const auto& [cutStart, chop] : *edited->tracks->front()->chops)
            {
                Track::Chop cut;
                cut.start = cutStart;
                cut.active = chop->active;
                cut.rrShift = chop->rrShift;
                cuts.push_back(cut);
            }
            const auto fresh = build(cuts, edited.get());
            SCOPED_TRACE("step " + std::to_string(step));
            expectSameResults(*edited, *fresh);
            if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure())
                return;
        }
    }
}
