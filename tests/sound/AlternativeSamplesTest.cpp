/*
 * Checks how DrumImporter turns the cuts of its tracks into fat samples and sorts these into
 * round-robin groups by level. The Grouping tests mostly feed hits with hand-set levels straight
 * to groupAlternativeSamples, and the FatSamples tests run buildFatSamples on audio made in
 * memory. The AlternativeSamples tests run the whole calculation on imported WAV files and look at
 * what it leaves in the cuts, the statistics and the fat samples, and at how it reports errors.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sound/AlternativeSamplesFixture.h"

using kovani::test::blocks;
using kovani::test::cutsEvery;
using kovani::test::sameSamples;
using kovani::test::samplesOf;
using kovani::test::TempFolder;
using Mode = DrumImporter::TrackImportMode;

namespace
{
struct HitCase
{
    float level;
    bool active = true;
    // Groups run from quiet to loud, so -1 asks for the next quieter group and 1 for the next
    // louder one.
    int rrShift = 0;
};

struct GroupExpectation
{
    std::vector<int> members; // hit starts, in member order
    // The level range of the group. A hit shifted in from another group does not widen it: the -5
    // dB hit that joins the -10 dB group below leaves both ends at -10.
    float minDb;
    float maxDb;
};

// Hits with given first-layer levels at starts 0, 1000, 2000, ...
FatSampleList makeHits(const std::vector<HitCase>& cases)
{
    FatSampleList hits;
    int start = 0;
    for (const auto& c : cases)
    {
        auto hit = std::make_shared<FatSample>();
        // The start doubles as the hit's identity, so a test can still tell which hit is which
        // after grouping has reordered the list.
        hit->start = start;
        start += 1000;
        hit->active = c.active;
        hit->rrShift = c.rrShift;
        hit->layerLevelsDb = {c.level};
        hits.push_back(hit);
    }
    return hits;
}

std::shared_ptr<Track> constantTrack(double rate, int length, float value,
                                     const std::vector<std::pair<int, int>>& chops)
{
    auto track = std::make_shared<Track>(0);
    track->sampleRate = rate;
    track->audio = std::make_shared<juce::AudioBuffer<float>>(1, length);
    juce::FloatVectorOperations::fill(track->audio->getWritePointer(0), value, length);
    // Inside the loop length is the cut's own length and hides the parameter, which is the length
    // of the audio. Cuts are not checked against the audio, so a test can let one run past its
    // end.
    for (const auto& [start, length] : chops)
    {
        auto chop = std::make_shared<Track::Chop>();
        chop->start = start;
        chop->length = length;
        chop->end = start + length;
        (*track->chops)[start] = chop;
    }
    return track;
}

} // namespace

// The loudest hit opens a group, and a hit joins it when it lies less than the separation below
// that opener. With 2 dB, -1.9 joins 0.0 but -2.0 does not. The distance counts from the opener
// and not from the nearest member: after 0.0 and -1.5, a hit at -3.0 starts a new group although
// it is only 1.5 dB below its neighbour.
TEST(Grouping, FormsRoundRobinGroupsFromTheLoudestHitDown)
{
    struct Case
    {
        const char* what;
        std::vector<HitCase> hits;
        float separation;
        // With 0 no group is trimmed. With 2 the members with the earliest starts stay, even if a
        // later hit is louder, and the others are switched off.
        int maxRoundRobins;
        std::vector<GroupExpectation> groups;
        // In the order of the input hits. When empty, the flags are not checked.
        std::vector<bool> activeAfter;
    };
    const std::vector<Case> cases{
        {"band edge", {{0.0f}, {-1.9f}, {-2.0f}}, 2.0f, 0, {{{2000}, -2.0f, -2.0f}, {{0, 1000}, -1.9f, 0.0f}}, {}},
        {"from the opener",
         {{0.0f}, {-1.5f}, {-3.0f}},
         2.0f,
         0,
         {{{2000}, -3.0f, -3.0f}, {{0, 1000}, -1.5f, 0.0f}},
         {}},
        {"zero separation",
         {{0.0f}, {-1.0f}, {-2.0f}},
         0.0f,
         0,
         {{{2000}, -2.0f, -2.0f}, {{1000}, -1.0f, -1.0f}, {{0}, 0.0f, 0.0f}},
         {}},
        {"one hit", {{-4.0f}}, 2.0f, 0, {{{0}, -4.0f, -4.0f}}, {}},
        {"equal levels", {{-1.0f}, {-1.0f}}, 2.0f, 0, {{{0, 1000}, -1.0f, -1.0f}}, {}},
        {"inactive in band",
         {{0.0f}, {-0.5f, false}, {-1.0f}},
         2.0f,
         0,
         {{{0, 2000}, -1.0f, 0.0f}},
         {true, false, true}},
        {"shift beyond the loudest group",
         {{0.0f, true, 1}, {-5.0f}},
         2.0f,
         0,
         {{{1000}, -5.0f, -5.0f}, {{0}, 0.0f, 0.0f}},
         {}},
        {"shift into the quieter group",
         {{0.0f}, {-5.0f, true, -1}, {-10.0f}},
         2.0f,
         0,
         {{{2000, 1000}, -10.0f, -10.0f}, {{0}, 0.0f, 0.0f}},
         {}},
        {"trim to the earliest",
         {{-0.3f}, {0.0f}, {-0.1f}, {-0.2f}},
         2.0f,
         2,
         {{{0, 1000}, -0.3f, 0.0f}},
         {true, true, false, false}},
    };

    for (const auto& c : cases)
    {
        DrumImporter sound(false);
        // Mode 0 groups by the levels that makeHits sets. These hits have no audio from which an
        // RMS could be measured.
        sound.roundRobinGrouping = 0;
        sound.separationDb = c.separation;
        sound.maxRoundRobins = c.maxRoundRobins;
        auto hits = makeHits(c.hits);
        // Grouping may reorder the list it is given. This copy keeps the input order and shares
        // the same hits, so the flags changed by the call can be read by input position.
        const auto inHitOrder = hits;
        const auto groups = sound.groupAlternativeSamples(hits);

        // Fatal on a mismatch, because the loop below indexes the expected groups by the actual
        // count.
        ASSERT_EQ(groups.size(), c.groups.size()) << c.what;
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
            std::vector<int> members;
            for (const auto& hit : groups[g]->hits)
                members.push_back(hit->start);
            EXPECT_EQ(members, c.groups[g].members) << c.what << " group " << g;
            EXPECT_FLOAT_EQ(groups[g]->minDb, c.groups[g].minDb) << c.what << " group " << g;
            EXPECT_FLOAT_EQ(groups[g]->maxDb, c.groups[g].maxDb) << c.what << " group " << g;
        }
        for (std::size_t i = 0; i < c.activeAfter.size(); ++i)
            EXPECT_EQ(inHitOrder[i]->active, c.activeAfter[i]) << c.what << " hit " << i;
    }
}

// The louder hit asks for a group above the top one and the quieter hit for one below the bottom.
// Neither exists, so both hits stay where they are, and the requested shift is not reset.
TEST(Grouping, AShiftThatStaysInItsGroupIsKept)
{
    DrumImporter sound(false);
    sound.roundRobinGrouping = 0;
    auto hits = makeHits({{0.0f, true, 1}, {-5.0f, true, -1}});
    const auto loud = hits[0];
    const auto quiet = hits[1];
    sound.groupAlternativeSamples(hits);
    EXPECT_EQ(loud->rrShift, 1);
    EXPECT_EQ(quiet->rrShift, -1);
}

// Hits in start order are ordered by a sort of their own: the same hits in any other
// order must give the same groups, members, ranges and level order.
TEST(Grouping, HitsInStartOrderGroupAsTheSameHitsShuffled)
{
    // A fixed seed gives the same levels and flags up to the first shuffle on every run. How
    // std::shuffle uses the generator is left to the standard library.
    std::mt19937 random(35);
    // Few distinct levels give many ties; both zeros and levels either side of them.
    const std::vector<float> levels{0.0f, -0.0f, -0.5f, -1.75f, -3.0f, -3.0f, -7.25f, -40.0f, -100.0f, 1.5f};
    for (int round = 0; round < 30; ++round)
    {
        // From 1 to 300 hits, about one in five of them inactive.
        std::vector<HitCase> cases(1 + random() % 300);
        for (auto& c : cases)
            c = {levels[random() % levels.size()], random() % 5 != 0};
        // Flattens a result into vectors that can be compared at once: one per group with its
        // range and then its members' starts, and a last one with the order in which the call left
        // the list. Starts stay below 300000, which a float holds exactly, so the casts lose
        // nothing.
        const auto describe = [](const FatSampleList& ordered, const auto& groups)
        {
            std::vector<std::vector<float>> seen;
            for (const auto& group : groups)
            {
                seen.push_back({group->minDb, group->maxDb});
                for (const auto& hit : group->hits)
                    seen.back().push_back(static_cast<float>(hit->start));
            }
            seen.emplace_back();
            for (const auto& hit : ordered)
                seen.back().push_back(static_cast<float>(hit->start));
            return seen;
        };
        DrumImporter inOrder(false);
        inOrder.roundRobinGrouping = 0;
        auto hits = makeHits(cases);
        const auto expectedGroups = inOrder.groupAlternativeSamples(hits);

        DrumImporter shuffled(false);
        shuffled.roundRobinGrouping = 0;
        // Built anew instead of copied from hits, because a copied list would share the hits that
        // the first call has already worked on.
        auto mixed = makeHits(cases);
        std::shuffle(mixed.begin(), mixed.end(), random);
        const auto groups = shuffled.groupAlternativeSamples(mixed);
        EXPECT_EQ(describe(mixed, groups), describe(hits, expectedGroups)) << "round " << round;
    }
}

TEST(Grouping, RemoveFatSampleAndOverrideCutDbIgnoreBadPositions)
{
    FatSampleList hits = makeHits({{0.0f}, {-1.0f}});
    // Positions -1 and 2 lie just outside a list of two, so both calls must leave it alone.
    // Position 0 then removes the first hit and leaves the one that starts at 1000.
    DrumImporter::removeFatSample(hits, -1);
    DrumImporter::removeFatSample(hits, 2);
    EXPECT_EQ(hits.size(), 2u);
    DrumImporter::removeFatSample(hits, 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]->start, 1000);

    Track::ChopMap chops;
    chops[10] = std::make_shared<Track::Chop>();
    DrumImporter::overrideCutDb(chops, 11, -3.0f);
    // A new cut starts at -100 dB. Key 11 matches no cut, so that value is still there.
    EXPECT_EQ(chops[10]->db, -100.0);
    DrumImporter::overrideCutDb(chops, 10, -3.5f);
    // -3.5 has an exact float value, so it can be compared with == after widening to double.
    EXPECT_EQ(chops[10]->db, -3.5);
}

TEST(FatSamples, TheFadeOutEndsEachLayerNearSilence)
{
    struct Case
    {
        int fadeMs;
        int length;
        int fadeLength; // 0: not faded
    };
    // At 48000 Hz a fade of 20 ms takes 48000 * 20 / 1000 = 960 samples. A cut of 500 samples is
    // shorter than that, so its fade is capped at 500.
    for (const auto& c : {Case{20, 2000, 960}, Case{20, 500, 500}, Case{0, 2000, 0}})
    {
        DrumImporter sound(false);
        sound.sampleRate = 48000.0;
        sound.sampleFadeOutMs = c.fadeMs;
        sound.tracks->push_back(constantTrack(48000.0, 5000, 0.5f, {{100, c.length}}));
        const auto list = sound.buildFatSamples();
        ASSERT_EQ(list->size(), 1u);
        const auto& layer = *list->front()->layers.at(0);
        ASSERT_EQ(layer.getNumSamples(), c.length);
        EXPECT_EQ(list->front()->layerRanges.at(0), std::make_pair(100, 100 + c.length));
        EXPECT_EQ(list->front()->longestLayerLength, c.length);
        if (c.fadeLength == 0)
        {
            EXPECT_EQ(layer.getSample(0, c.length - 1), 0.5f);
            continue;
        }
        // The gain is 1 on the first faded sample and drops by 1/n on each one after it. The last
        // sample therefore keeps 1/n of its value, here 0.5 / 960 or about 0.0005, and does not
        // reach zero.
        EXPECT_EQ(layer.getSample(0, c.length - c.fadeLength), 0.5f);
        EXPECT_LT(layer.getSample(0, c.length - c.fadeLength + 1), 0.5f);
        EXPECT_NEAR(layer.getSample(0, c.length - 1), 0.5f / c.fadeLength, 1.0e-5f);
        // When the fade covers the whole layer there is no sample before it, and the index would
        // be -1.
        if (c.length > c.fadeLength)
        {
            EXPECT_EQ(layer.getSample(0, c.length - c.fadeLength - 1), 0.5f);
        }
    }
}

TEST(FatSamples, ARangeOutsideTheAudioIsNeverRead)
{
    DrumImporter sound(false);
    sound.sampleFadeOutMs = 0;
    // The cut covers 900 to 1200 but the audio ends at 1000. The layer keeps its full 300 samples:
    // index 99 is the last real one, and from 100 on it is silent.
    sound.tracks->push_back(constantTrack(44100.0, 1000, 0.5f, {{900, 300}}));
    const auto list = sound.buildFatSamples();
    const auto& layer = *list->front()->layers.at(0);
    ASSERT_EQ(layer.getNumSamples(), 300);
    EXPECT_EQ(layer.getSample(0, 99), 0.5f);
    EXPECT_EQ(layer.getSample(0, 100), 0.0f);
}

// A faded layer shares its track's frames up to the fade and holds only the frames the
// fade changes, yet reads exactly as a whole copy faded frame by frame.
TEST(FatSamples, AFadedLayerReadsAsAWholeFadedCopyAndOwnsOnlyItsFadedEnd)
{
    constexpr int trackLength = 20000;
    auto track = std::make_shared<Track>(0);
    track->sampleRate = 48000.0;
    track->audio = std::make_shared<juce::AudioBuffer<float>>(2, trackLength);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Random values make a layer that reads from a wrong position or channel show up, which
    // constant audio would hide.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < trackLength; ++i)
            track->audio->setSample(ch, i, value(random));
    // That fade covers frames 7040 to 7999, all inside the cleared stretch, and zero times the
    // gain is still zero.
    track->audio->clear(7001, 1000); // the fade of the hit ending at 8000 changes nothing

    struct Case
    {
        int start;
        int length;
        int fadeMs;
        // For a faded cut inside the track this is the fade length, such as 48000 * 7 / 1000 =
        // 336, capped at the length of the cut.
        int ownFrames; // what the layer holds of its own
    };
    const Case cases[] = {
        {1000, 5000, 20, 960},   // faded end inside the track
        {1000, 500, 20, 500},    // shorter than the fade: faded throughout
        {1000, 5000, 7, 336},    // another fade length
        {1000, 5000, 0, 0},      // no fade: all shared
        {4000, 4000, 20, 0},     // a fade over silence: all shared
        {19000, 3000, 20, 3000}, // reaching past the audio: a whole copy, silent outside
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " length " << c.length << " fade " << c.fadeMs);
        // One track serves all the cases, so the cut of the case before must go first.
        track->chops->clear();
        auto chop = std::make_shared<Track::Chop>();
        chop->start = c.start;
        chop->length = c.length;
        chop->end = c.start + c.length;
        (*track->chops)[c.start] = chop;

        DrumImporter sound(false);
        sound.sampleRate = track->sampleRate;
        sound.sampleFadeOutMs = c.fadeMs;
        sound.tracks->push_back(track);
        const auto list = sound.buildFatSamples();
        sound.tracks->clear();
        const auto& layer = *list->front()->layers.at(0);
        ASSERT_EQ(layer.getNumSamples(), c.length);
        EXPECT_EQ(layer.ownLength(), c.ownFrames);

        const double product = track->sampleRate * c.fadeMs / 1000.0;
        // The product is cut down to whole frames and capped at the length of the cut. With n at 0
        // the loop below never runs its step, so 1 / n is not evaluated.
        const int n = c.fadeMs <= 0 ? 0 : (product < c.length ? static_cast<int>(product) : c.length);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Frames past the end of the audio keep this initial zero.
            std::vector<float> expected(static_cast<std::size_t>(c.length), 0.0f);
            for (int i = 0; i < c.length && c.start + i < trackLength; ++i)
                expected[static_cast<std::size_t>(i)] = track->audio->getSample(ch, c.start + i);
            // The gain is lowered step by step instead of being computed from the index. The
            // rounding of each subtraction carries over to the next, and the comparison below is
            // by bits, so another formula could fail on the last digit.
            float gain = 1.0f;
            for (int i = c.length - n; i < c.length; ++i, gain -= 1.0f / static_cast<float>(n))
                expected[static_cast<std::size_t>(i)] *= gain;
            const auto actual = samplesOf(layer, ch);
            EXPECT_EQ(0, std::memcmp(actual.data(), expected.data(), sizeof(float) * expected.size()))
                << "channel " << ch;
            float peak = 0.0f;
            for (const float sample : expected)
                peak = std::max(peak, std::abs(sample));
            // The peak has to be right across both parts of the layer, the shared frames and its
            // own.
            EXPECT_EQ(layer.getMagnitude(ch, 0, c.length), peak);
        }
    }
}

// The k-th hit takes the k-th cut of every track: a track with fewer cuts leaves the
// later hits without its layer, one with more cuts than the first cannot be built.
TEST(FatSamples, ATrackWithOtherCutCountsGivesFewerLayersOrFails)
{
    // Each track has its own constant, so a sample's value tells which track a layer came from.
    DrumImporter sound(false);
    sound.sampleFadeOutMs = 0;
    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.5f, {{0, 100}, {1000, 100}}));
    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.25f, {{0, 100}}));
    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.125f, {{0, 100}, {1000, 100}}));
    const auto list = sound.buildFatSamples();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->layers.size(), 3u);
    // The missing cut leaves no gap: layers and layerRanges close up, so an index into them need
    // not be the number of the track.
    ASSERT_EQ((*list)[1]->layers.size(), 2u);
    EXPECT_EQ((*list)[1]->layers[1]->getSample(0, 0), 0.125f); // the third track's
    EXPECT_EQ((*list)[1]->layerRanges, (std::vector<std::pair<int, int>>{{1000, 1100}, {1000, 1100}}));

    // The first track has two cuts and so gives two hits. The third cut of this track has no hit
    // to join.
    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.5f, {{0, 100}, {1000, 100}, {2000, 100}}));
    EXPECT_THROW(sound.buildFatSamples(), std::out_of_range);
}

TEST_F(AlternativeSamples, RmsLevelsRelativeToTheLoudestHitGoIntoEveryCut)
{
    auto sound = makeSound(false, {0.5f, 0.45f, 0.1f, 0.3f});
    ASSERT_EQ(sound->roundRobinGrouping, 1);
    // Switched off on both tracks, because a sound whose tracks differ in their number of active
    // hits is not calculated at all.
    sound->tracks->front()->chops->at(30000)->active = false;
    sound->tracks->back()->chops->at(30000)->active = false;
    sound->calculateAlternativeSamples(false);

    // 0.1 / 0.5 is -13.98 dB, far outside the 2 dB band. 0.45 / 0.5 is -0.92 dB, so that hit
    // shares the group of the loudest one. The inactive hit joins no group and keeps its own -4.44
    // dB.
    const float quietGroup = 20.0f * std::log10(0.1f / 0.5f);
    const float inactive = 20.0f * std::log10(0.3f / 0.5f);
    for (const auto& track : *sound->tracks)
    {
        EXPECT_NEAR(track->chops->at(0)->db, 0.0, 1.0e-4);
        EXPECT_NEAR(track->chops->at(10000)->db, 0.0, 1.0e-4); // its group's opening level
        EXPECT_NEAR(track->chops->at(20000)->db, quietGroup, 1.0e-3);
        EXPECT_NEAR(track->chops->at(30000)->db, inactive, 1.0e-3);
    }

    ASSERT_NE(sound->samplesStats, nullptr);
    ASSERT_EQ(sound->samplesStats->size(), 2u);
    // The statistics run from the quietest group to the loudest and keep the measured range,
    // although the cuts of a group all carry its opening level.
    const auto& quiet = (*sound->samplesStats)[0];
    const auto& loud = (*sound->samplesStats)[1];
    EXPECT_EQ(quiet.members, std::vector<int>{20000});
    EXPECT_EQ(loud.members, (std::vector<int>{0, 10000}));
    EXPECT_EQ(loud.activeMembers, 2);
    EXPECT_NEAR(loud.minDb, 20.0f * std::log10(0.45f / 0.5f), 1.0e-3);
    EXPECT_NEAR(loud.maxDb, 0.0f, 1.0e-4);
    EXPECT_EQ(loud.separationDb, 2.0f);

    // The list keeps inactive hits too and stays in the order of the cuts.
    ASSERT_EQ(sound->fatSamples->size(), 4u);
    EXPECT_FALSE((*sound->fatSamples)[3]->active);
    EXPECT_EQ((*sound->fatSamples)[2]->layers.size(), 2u);
    EXPECT_EQ((*sound->fatSamples)[2]->layers[1]->getNumChannels(), 2);
    // Measurements are cached on the first track's cuts.
    ASSERT_TRUE(sound->tracks->front()->chops->at(0)->rmsMeasurement.has_value());
    // 2205 samples are 50 ms at 44100 Hz, which fits in the 4000 samples of a block, where the RMS
    // equals the amplitude.
    EXPECT_EQ(sound->tracks->front()->chops->at(0)->rmsMeasurement->sampleCount, 2205);
}

TEST_F(AlternativeSamples, PeakGroupingUsesTheFirstTracksPeaks)
{
    auto sound = makeSound(false, {0.5f, 0.45f, 0.1f});
    // Mode 0 compares peaks. The hit at 0.45 has the same -0.92 dB here as by RMS, because each
    // block is constant.
    sound->roundRobinGrouping = 0;
    sound->calculateAlternativeSamples(false);
    ASSERT_EQ(sound->samplesStats->size(), 2u);
    EXPECT_NEAR((*sound->samplesStats)[0].maxDb, 20.0f * std::log10(0.1f / 0.5f), 1.0e-3);
    EXPECT_NEAR((*sound->fatSamples)[1]->layerLevelsDb[0], 20.0f * std::log10(0.45f / 0.5f), 1.0e-3);
}

TEST_F(AlternativeSamples, SilenceAndSwitchedOffTracksAreNotRaisedToTheTop)
{
    // All hits silent: nothing is loudest, so they stay at the floor.
    auto silent = makeSound(false, {0.0f, 0.0f, 0.0f});
    silent->roundRobinGrouping = 0;
    // Taking the loudest level of -100 dB away from every cut would lift them all to 0 dB.
    silent->calculateAlternativeSamples(false);
    for (const auto& track : *silent->tracks)
        for (const auto& [start, chop] : *track->chops)
            EXPECT_EQ(chop->db, -100.0) << start;

    // Every cut of the sound switched off: no track has a loudest active hit, and
    // the measured levels keep their own values instead of rising by 100 dB.
    auto off = makeSound(false, {0.5f, 0.25f});
    off->roundRobinGrouping = 0;
    for (const auto& track : *off->tracks)
        for (auto& [start, chop] : *track->chops)
            chop->active = false;
    off->calculateAlternativeSamples(false);
    const auto& first = *off->tracks->front()->chops;
    // These are levels against full scale, -6.02 and -12.04 dB. Measured from the loudest cut they
    // would be 0 and -6.02.
    EXPECT_NEAR(first.at(0)->db, 20.0 * std::log10(0.5), 1.0e-3);
    EXPECT_NEAR(first.at(10000)->db, 20.0 * std::log10(0.25), 1.0e-3);
}

TEST_F(AlternativeSamples, UnevenActiveHitsChangeNothing)
{
    auto sound = makeSound(true, {0.5f, 0.45f, 0.1f});
    // Delivers what the import has posted before the listener is added, so that an event seen
    // later can only come from the calculation.
    kovani::test::deliverPendingNotifications();
    kovani::test::RecordingListener listener;
    sound->addListener(&listener);
    const auto stats = sound->samplesStats;
    const auto samples = sound->fatSamples;
    // Leaves three active hits on the first track and two on the second.
    sound->tracks->back()->chops->at(10000)->active = false;
    sound->calculateAlternativeSamples(false);
    kovani::test::deliverPendingNotifications();
    EXPECT_TRUE(listener.events.empty());
    // Comparing the pointers shows that the old objects are still in place, not rebuilt with equal
    // contents.
    EXPECT_EQ(sound->samplesStats, stats);
    EXPECT_EQ(sound->fatSamples, samples);
    EXPECT_FALSE(DrumImporter::activeHitCountsMatch(*sound->tracks));
    EXPECT_TRUE(DrumImporter::activeHitCountsMatch({}));
    // The listener is a local that dies before the sound, so it has to be taken off the list
    // first.
    sound->removeListener(&listener);
}

TEST_F(AlternativeSamples, AnEmptySoundPostsNothing)
{
    // Notifications are switched on, so an event posted for a sound without tracks would reach the
    // listener.
    auto sound = std::make_shared<DrumImporter>(true);
    kovani::test::RecordingListener listener;
    sound->addListener(&listener);
    sound->calculateAlternativeSamples(false);
    kovani::test::deliverPendingNotifications();
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(sound->samplesStats, nullptr);
    sound->removeListener(&listener);
}

TEST_F(AlternativeSamples, DbRangesSurviveOnlyAnUnchangedGroupStructure)
{
    auto sound = makeSound(false, {0.5f, 0.45f, 0.1f});
    const DrumImporter::DbRanges two{{-20.0f, -10.0f}, {-5.0f, 0.0f}};

    // There is one range for each group. The hits at 0.5 and 0.45 form one group and 0.1 the
    // other, and a new fade length does not change that, so the ranges stay.
    sound->alternativeSampleDbRanges = two;
    sound->sampleFadeOutMs = 5;
    sound->calculateAlternativeSamples(true);
    EXPECT_EQ(sound->alternativeSampleDbRanges, two);

    // One range cannot belong to two groups, so it is dropped although the caller asked to keep
    // the ranges.
    sound->alternativeSampleDbRanges = {{-20.0f, 0.0f}};
    sound->calculateAlternativeSamples(true);
    EXPECT_TRUE(sound->alternativeSampleDbRanges.empty());

    sound->alternativeSampleDbRanges = two;
    sound->separationDb = 0.0f; // three groups now
    sound->calculateAlternativeSamples(true);
    EXPECT_TRUE(sound->alternativeSampleDbRanges.empty());

    // Three ranges would fit the three groups, but with false the ranges are dropped whatever
    // their number.
    sound->alternativeSampleDbRanges = {{-1.0f, 0.0f}, {-2.0f, 0.0f}, {-3.0f, 0.0f}};
    sound->calculateAlternativeSamples(false);
    EXPECT_TRUE(sound->alternativeSampleDbRanges.empty());
}

TEST_F(AlternativeSamples, ErrorsGoToABoxOrToTheCaller)
{
    std::vector<std::pair<std::string, std::string>> shown;
    // The presenter is static and the lambda refers to a local of this test, so it must be reset
    // before the test returns.
    DrumImporter::errorBoxPresenter = [&](const std::string& title, const std::string& message)
    {
        shown.emplace_back(title, message);
        return std::shared_ptr<void>();
    };

    // A sound that notifies hands its error to the presenter and returns. One that does not, like
    // worker below, throws to its caller.
    auto edited = makeSound(true, {0.5f, 0.1f});
    const auto stats = edited->samplesStats;
    edited->rmsWindowMs = 0;
    edited->calculateAlternativeSamples(false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("Samples calculation error"),
                                       std::string("RMS window must be between 1 and 1000 ms")));
    EXPECT_EQ(edited->samplesStats, stats);

    auto worker = makeSound(false, {0.5f, 0.1f});
    // 0 and 1001 lie just outside the range of 1 to 1000 that the message names.
    worker->rmsWindowMs = 1001;
    EXPECT_THROW(worker->calculateAlternativeSamples(false), std::invalid_argument);
    // The window has to be valid again for the calculation to get as far as the sample rate.
    worker->rmsWindowMs = 50;
    worker->tracks->front()->sampleRate = 0.0;
    try
    {
        worker->calculateAlternativeSamples(false);
        ADD_FAILURE();
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "Invalid sample rate for RMS measurement");
    }
    DrumImporter::errorBoxPresenter = nullptr;
}

// A failing step leaves the chops with what the steps before it wrote: a track that
// fails validation keeps its old values while the tracks before it are validated; a
// grouping that fails leaves every track validated and normalised.
TEST_F(AlternativeSamples, AFailingStepLeavesWhatTheStepsBeforeItWrote)
{
    auto cuts = cutsEvery(10000, 3);
    // The middle cut starts 100 samples later than the audio's block, as the moved cuts of the
    // tested sounds do below.
    cuts[1].start = 10100;
    // What validation alone writes, measured on a sound of its own.
    auto reference = makeSound(false, {0.5f, 0.45f, 0.1f}, cuts);
    std::map<int, float> hits;
    for (std::size_t t = 0; t < reference->tracks->size(); ++t)
        (*reference->tracks)[t]->validateCuts(static_cast<int>(t), hits, reference->silenceDb, 0.0);
    const auto validated = [&](std::size_t track, int start) { return *(*reference->tracks)[track]->chops->at(start); };
    // After a failed grouping both tracks are expected to have been lowered by this one value, the
    // loudest level of the first track.
    float loudest = -100.0f;
    for (const auto& [start, chop] : *reference->tracks->front()->chops)
        loudest = std::max(loudest, static_cast<float>(chop->db));

    for (const bool groupingFails : {false, true})
    {
        SCOPED_TRACE(groupingFails ? "grouping fails" : "second track fails validation");
        auto sound = makeSound(false, {0.5f, 0.45f, 0.1f});
        for (auto& track : *sound->tracks)
        {
            const auto chop = track->chops->at(10000);
            // The map is keyed by start, so a moved cut must be taken out and put back under its
            // new key.
            track->chops->erase(10000);
            (*track->chops)[10100] = std::make_shared<Track::Chop>(chop->movedBy(100));
        }
        // A copy and not a pointer, since the calculation could change the cut itself.
        const Track::Chop moved = *sound->tracks->back()->chops->at(10100);
        if (groupingFails)
        {
            // The window is checked only when grouping begins, after every track has been
            // validated and normalised.
            sound->rmsWindowMs = 0;
        }
        else
        {
            // Switched off, so the active counts still match.
            auto stray = std::make_shared<Track::Chop>();
            // The first track has no cut at 5000, and that makes the second track fail. If the
            // active counts differed, the calculation would return early and nothing would throw.
            stray->start = 5000;
            stray->active = false;
            (*sound->tracks->back()->chops)[5000] = stray;
        }
        EXPECT_ANY_THROW(sound->calculateAlternativeSamples(false));

        for (std::size_t t = 0; t < 2; ++t)
        {
            const auto& chop = *(*sound->tracks)[t]->chops->at(10100);
            // The track that failed still has the end, length and level that its cut was moved
            // with.
            if (!groupingFails && t == 1)
            {
                EXPECT_EQ(chop.end, moved.end);
                EXPECT_EQ(chop.length, moved.length);
                EXPECT_EQ(chop.db, moved.db);
                continue;
            }
            const auto expected = validated(t, 10100);
            EXPECT_EQ(chop.end, expected.end) << t;
            EXPECT_EQ(chop.length, expected.length) << t;
            // When validation fails, normalising has not run yet, so the first track holds the
            // level exactly as validated.
            EXPECT_EQ(chop.db, groupingFails ? expected.db - loudest : expected.db) << t;
        }
    }
}

TEST_F(AlternativeSamples, MaxRoundRobinsTrimsFatSamplesButNotCuts)
{
    auto sound = makeSound(false, {0.5f, 0.49f, 0.48f, 0.47f});
    // The setter recalculates by itself. All four hits lie within 0.54 dB and form one group,
    // which keeps the two earliest.
    sound->setMaxRoundRobins(2);
    ASSERT_EQ(sound->samplesStats->size(), 1u);
    EXPECT_EQ(sound->samplesStats->front().members, (std::vector<int>{0, 10000}));
    EXPECT_FALSE((*sound->fatSamples)[2]->active);
    EXPECT_FALSE((*sound->fatSamples)[3]->active);
    EXPECT_TRUE(sound->tracks->front()->chops->at(30000)->active);
    // The trimmed hit still counts towards its group here: its cut stays active and takes the
    // group's opening level of 0 dB.
    EXPECT_NEAR(sound->tracks->front()->chops->at(30000)->db, 0.0, 1.0e-4);
}

TEST_F(AlternativeSamples, CutEditsRecalculateThroughTheDelegate)
{
    auto sound = makeSound(false, {0.5f, 0.1f});
    const auto before = sound->fatSamples;
    // Moves the hit at -13.98 dB into the louder group. Its own group is then empty and
    // disappears, which leaves one group with both hits.
    sound->tracks->front()->shiftChop(10000, true, true);
    EXPECT_NE(sound->fatSamples, before);
    ASSERT_EQ(sound->samplesStats->size(), 1u);
    EXPECT_EQ(sound->samplesStats->front().members, (std::vector<int>{0, 10000}));
    EXPECT_EQ(before->size(), 2u); // a holder of the old list keeps it
}
