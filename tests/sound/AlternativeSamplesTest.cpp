#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sound/DrumImporter.h"
#include "sound/SoundFixtures.h"
#include "support/TempFolder.h"

using kovani::test::TempFolder;
using Mode = DrumImporter::TrackImportMode;

namespace
{
struct HitCase
{
    float level;
    bool active = true;
    int rrShift = 0;
};

struct GroupExpectation
{
    std::vector<int> members; // hit starts, in member order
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
        hit->start = start;
        start += 1000;
        hit->active = c.active;
        hit->rrShift = c.rrShift;
        hit->layerLevelsDb = {c.level};
        hits.push_back(hit);
    }
    return hits;
}

// A buffer of constant blocks: each hit holds its amplitude for blockLength samples.
juce::AudioBuffer<float> blocks(int channels, const std::vector<float>& amplitudes, int spacing, int blockLength)
{
    juce::AudioBuffer<float> buffer(channels, spacing * static_cast<int>(amplitudes.size()));
    buffer.clear();
    for (std::size_t i = 0; i < amplitudes.size(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch, static_cast<int>(i) * spacing), amplitudes[i],
                                              blockLength);
    return buffer;
}

std::vector<Track::Chop> cutsEvery(int spacing, int count)
{
    std::vector<Track::Chop> cuts(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        cuts[static_cast<std::size_t>(i)].start = i * spacing;
    return cuts;
}

std::shared_ptr<Track> constantTrack(double rate, int length, float value,
                                     const std::vector<std::pair<int, int>>& chops)
{
    auto track = std::make_shared<Track>(0);
    track->sampleRate = rate;
    track->audio = std::make_shared<juce::AudioBuffer<float>>(1, length);
    juce::FloatVectorOperations::fill(track->audio->getWritePointer(0), value, length);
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

// A layer's samples on one channel, in one vector.
std::vector<float> samplesOf(const HitLayer& layer, int channel)
{
    std::vector<float> samples(static_cast<std::size_t>(layer.getNumSamples()));
    layer.copyTo(channel, 0, layer.getNumSamples(), samples.data());
    return samples;
}

// True when both layers hold the same bits on every channel.
bool sameSamples(const HitLayer& a, const HitLayer& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
    {
        const auto first = samplesOf(a, ch);
        const auto second = samplesOf(b, ch);
        if (std::memcmp(first.data(), second.data(), sizeof(float) * first.size()) != 0)
            return false;
    }
    return true;
}
} // namespace

TEST(Grouping, FormsRoundRobinGroupsFromTheLoudestHitDown)
{
    struct Case
    {
        const char* what;
        std::vector<HitCase> hits;
        float separation;
        int maxRoundRobins;
        std::vector<GroupExpectation> groups;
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
        sound.roundRobinGrouping = 0;
        sound.separationDb = c.separation;
        sound.maxRoundRobins = c.maxRoundRobins;
        auto hits = makeHits(c.hits);
        const auto inHitOrder = hits;
        const auto groups = sound.groupAlternativeSamples(hits);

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

TEST(Grouping, RemoveFatSampleAndOverrideCutDbIgnoreBadPositions)
{
    FatSampleList hits = makeHits({{0.0f}, {-1.0f}});
    DrumImporter::removeFatSample(hits, -1);
    DrumImporter::removeFatSample(hits, 2);
    EXPECT_EQ(hits.size(), 2u);
    DrumImporter::removeFatSample(hits, 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]->start, 1000);

    Track::ChopMap chops;
    chops[10] = std::make_shared<Track::Chop>();
    DrumImporter::overrideCutDb(chops, 11, -3.0f);
    EXPECT_EQ(chops[10]->db, -100.0);
    DrumImporter::overrideCutDb(chops, 10, -3.5f);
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
        EXPECT_EQ(layer.getSample(0, c.length - c.fadeLength), 0.5f);
        EXPECT_LT(layer.getSample(0, c.length - c.fadeLength + 1), 0.5f);
        EXPECT_NEAR(layer.getSample(0, c.length - 1), 0.5f / c.fadeLength, 1.0e-5f);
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
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < trackLength; ++i)
            track->audio->setSample(ch, i, value(random));
    track->audio->clear(7001, 1000); // the fade of the hit ending at 8000 changes nothing

    struct Case
    {
        int start;
        int length;
        int fadeMs;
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
        const int n = c.fadeMs <= 0 ? 0 : (product < c.length ? static_cast<int>(product) : c.length);
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<float> expected(static_cast<std::size_t>(c.length), 0.0f);
            for (int i = 0; i < c.length && c.start + i < trackLength; ++i)
                expected[static_cast<std::size_t>(i)] = track->audio->getSample(ch, c.start + i);
            float gain = 1.0f;
            for (int i = c.length - n; i < c.length; ++i, gain -= 1.0f / static_cast<float>(n))
                expected[static_cast<std::size_t>(i)] *= gain;
            const auto actual = samplesOf(layer, ch);
            EXPECT_EQ(0, std::memcmp(actual.data(), expected.data(), sizeof(float) * expected.size()))
                << "channel " << ch;
            float peak = 0.0f;
            for (const float sample : expected)
                peak = std::max(peak, std::abs(sample));
            EXPECT_EQ(layer.getMagnitude(ch, 0, c.length), peak);
        }
    }
}

// The k-th hit takes the k-th cut of every track: a track with fewer cuts leaves the
// later hits without its layer, one with more cuts than the first cannot be built.
TEST(FatSamples, ATrackWithOtherCutCountsGivesFewerLayersOrFails)
{
    DrumImporter sound(false);
    sound.sampleFadeOutMs = 0;
    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.5f, {{0, 100}, {1000, 100}}));
    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.25f, {{0, 100}}));
    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.125f, {{0, 100}, {1000, 100}}));
    const auto list = sound.buildFatSamples();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->layers.size(), 3u);
    ASSERT_EQ((*list)[1]->layers.size(), 2u);
    EXPECT_EQ((*list)[1]->layers[1]->getSample(0, 0), 0.125f); // the third track's
    EXPECT_EQ((*list)[1]->layerRanges, (std::vector<std::pair<int, int>>{{1000, 1100}, {1000, 1100}}));

    sound.tracks->push_back(constantTrack(44100.0, 5000, 0.5f, {{0, 100}, {1000, 100}, {2000, 100}}));
    EXPECT_THROW(sound.buildFatSamples(), std::out_of_range);
}

class AlternativeSamples : public testing::Test
{
protected:
    // Two long-WAV tracks, hits of constant amplitude every 10000 samples.
    std::shared_ptr<DrumImporter> makeSound(bool notify, const std::vector<float>& amplitudes,
                                            std::vector<Track::Chop> cuts = {})
    {
        kovani::test::writeWav(folder / "close.wav", blocks(1, amplitudes, 10000, 4000), 44100.0, 32);
        std::vector<float> room;
        for (const float a : amplitudes)
            room.push_back(a * 0.5f);
        kovani::test::writeWav(folder / "room.wav", blocks(2, room, 10000, 4000), 44100.0, 32);
        auto sound = std::make_shared<DrumImporter>(notify);
        if (cuts.empty())
            cuts = cutsEvery(10000, static_cast<int>(amplitudes.size()));
        sound->addTrack(kovani::test::fileUrls({folder / "close.wav"}), Mode::longWav, cuts);
        sound->addTrack(kovani::test::fileUrls({folder / "room.wav"}), Mode::longWav, cuts);
        return sound;
    }

    TempFolder folder;
};

TEST_F(AlternativeSamples, RmsLevelsRelativeToTheLoudestHitGoIntoEveryCut)
{
    auto sound = makeSound(false, {0.5f, 0.45f, 0.1f, 0.3f});
    ASSERT_EQ(sound->roundRobinGrouping, 1);
    sound->tracks->front()->chops->at(30000)->active = false;
    sound->tracks->back()->chops->at(30000)->active = false;
    sound->calculateAlternativeSamples(false);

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
    const auto& quiet = (*sound->samplesStats)[0];
    const auto& loud = (*sound->samplesStats)[1];
    EXPECT_EQ(quiet.members, std::vector<int>{20000});
    EXPECT_EQ(loud.members, (std::vector<int>{0, 10000}));
    EXPECT_EQ(loud.activeMembers, 2);
    EXPECT_NEAR(loud.minDb, 20.0f * std::log10(0.45f / 0.5f), 1.0e-3);
    EXPECT_NEAR(loud.maxDb, 0.0f, 1.0e-4);
    EXPECT_EQ(loud.separationDb, 2.0f);

    ASSERT_EQ(sound->fatSamples->size(), 4u);
    EXPECT_FALSE((*sound->fatSamples)[3]->active);
    EXPECT_EQ((*sound->fatSamples)[2]->layers.size(), 2u);
    EXPECT_EQ((*sound->fatSamples)[2]->layers[1]->getNumChannels(), 2);
    // Measurements are cached on the first track's cuts.
    ASSERT_TRUE(sound->tracks->front()->chops->at(0)->rmsMeasurement.has_value());
    EXPECT_EQ(sound->tracks->front()->chops->at(0)->rmsMeasurement->sampleCount, 2205);
}

TEST_F(AlternativeSamples, PeakGroupingUsesTheFirstTracksPeaks)
{
    auto sound = makeSound(false, {0.5f, 0.45f, 0.1f});
    sound->roundRobinGrouping = 0;
    sound->calculateAlternativeSamples(false);
    ASSERT_EQ(sound->samplesStats->size(), 2u);
    EXPECT_NEAR((*sound->samplesStats)[0].maxDb, 20.0f * std::log10(0.1f / 0.5f), 1.0e-3);
    EXPECT_NEAR((*sound->fatSamples)[1]->layerLevelsDb[0], 20.0f * std::log10(0.45f / 0.5f), 1.0e-3);
}

TEST_F(AlternativeSamples, UnevenActiveHitsChangeNothing)
{
    auto sound = makeSound(true, {0.5f, 0.45f, 0.1f});
    kovani::test::deliverPendingNotifications();
    kovani::test::RecordingListener listener;
    sound->addListener(&listener);
    const auto stats = sound->samplesStats;
    const auto samples = sound->fatSamples;
    sound->tracks->back()->chops->at(10000)->active = false;
    sound->calculateAlternativeSamples(false);
    kovani::test::deliverPendingNotifications();
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(sound->samplesStats, stats);
    EXPECT_EQ(sound->fatSamples, samples);
    EXPECT_FALSE(DrumImporter::activeHitCountsMatch(*sound->tracks));
    EXPECT_TRUE(DrumImporter::activeHitCountsMatch({}));
    sound->removeListener(&listener);
}

TEST_F(AlternativeSamples, AnEmptySoundPostsNothing)
{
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

    sound->alternativeSampleDbRanges = two;
    sound->sampleFadeOutMs = 5;
    sound->calculateAlternativeSamples(true);
    EXPECT_EQ(sound->alternativeSampleDbRanges, two);

    sound->alternativeSampleDbRanges = {{-20.0f, 0.0f}};
    sound->calculateAlternativeSamples(true);
    EXPECT_TRUE(sound->alternativeSampleDbRanges.empty());

    sound->alternativeSampleDbRanges = two;
    sound->separationDb = 0.0f; // three groups now
    sound->calculateAlternativeSamples(true);
    EXPECT_TRUE(sound->alternativeSampleDbRanges.empty());

    sound->alternativeSampleDbRanges = {{-1.0f, 0.0f}, {-2.0f, 0.0f}, {-3.0f, 0.0f}};
    sound->calculateAlternativeSamples(false);
    EXPECT_TRUE(sound->alternativeSampleDbRanges.empty());
}

TEST_F(AlternativeSamples, ErrorsGoToABoxOrToTheCaller)
{
    std::vector<std::pair<std::string, std::string>> shown;
    DrumImporter::errorBoxPresenter = [&](const std::string& title, const std::string& message)
    {
        shown.emplace_back(title, message);
        return std::shared_ptr<void>();
    };

    auto edited = makeSound(true, {0.5f, 0.1f});
    const auto stats = edited->samplesStats;
    edited->rmsWindowMs = 0;
    edited->calculateAlternativeSamples(false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("Samples calculation error"),
                                       std::string("RMS window must be between 1 and 1000 ms")));
    EXPECT_EQ(edited->samplesStats, stats);

    auto worker = makeSound(false, {0.5f, 0.1f});
    worker->rmsWindowMs = 1001;
    EXPECT_THROW(worker->calculateAlternativeSamples(false), std::invalid_argument);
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
    cuts[1].start = 10100;
    // What validation alone writes, measured on a sound of its own.
    auto reference = makeSound(false, {0.5f, 0.45f, 0.1f}, cuts);
    std::map<int, float> hits;
    for (std::size_t t = 0; t < reference->tracks->size(); ++t)
        (*reference->tracks)[t]->validateCuts(static_cast<int>(t), hits, reference->silenceDb, 0.0);
    const auto validated = [&](std::size_t track, int start) { return *(*reference->tracks)[track]->chops->at(start); };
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
            track->chops->erase(10000);
            (*track->chops)[10100] = std::make_shared<Track::Chop>(chop->movedBy(100));
        }
        const Track::Chop moved = *sound->tracks->back()->chops->at(10100);
        if (groupingFails)
        {
            sound->rmsWindowMs = 0;
        }
        else
        {
            // Switched off, so the active counts still match.
            auto stray = std::make_shared<Track::Chop>();
            stray->start = 5000;
            stray->active = false;
            (*sound->tracks->back()->chops)[5000] = stray;
        }
        EXPECT_ANY_THROW(sound->calculateAlternativeSamples(false));

        for (std::size_t t = 0; t < 2; ++t)
        {
            const auto& chop = *(*sound->tracks)[t]->chops->at(10100);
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
            EXPECT_EQ(chop.db, groupingFails ? expected.db - loudest : expected.db) << t;
        }
    }
}

TEST_F(AlternativeSamples, MaxRoundRobinsTrimsFatSamplesButNotCuts)
{
    auto sound = makeSound(false, {0.5f, 0.49f, 0.48f, 0.47f});
    sound->setMaxRoundRobins(2);
    ASSERT_EQ(sound->samplesStats->size(), 1u);
    EXPECT_EQ(sound->samplesStats->front().members, (std::vector<int>{0, 10000}));
    EXPECT_FALSE((*sound->fatSamples)[2]->active);
    EXPECT_FALSE((*sound->fatSamples)[3]->active);
    EXPECT_TRUE(sound->tracks->front()->chops->at(30000)->active);
    EXPECT_NEAR(sound->tracks->front()->chops->at(30000)->db, 0.0, 1.0e-4);
}

TEST_F(AlternativeSamples, CutEditsRecalculateThroughTheDelegate)
{
    auto sound = makeSound(false, {0.5f, 0.1f});
    const auto before = sound->fatSamples;
    sound->tracks->front()->shiftChop(10000, true, true);
    EXPECT_NE(sound->fatSamples, before);
    ASSERT_EQ(sound->samplesStats->size(), 1u);
    EXPECT_EQ(sound->samplesStats->front().members, (std::vector<int>{0, 10000}));
    EXPECT_EQ(before->size(), 2u); // a holder of the old list keeps it
}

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
    ASSERT_EQ(edited->fatSamples->size(), fresh->fatSamples->size());
    for (std::size_t i = 0; i < fresh->fatSamples->size(); ++i)
    {
        const auto& a = *(*edited->fatSamples)[i];
        const auto& b = *(*fresh->fatSamples)[i];
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.layerRanges, b.layerRanges);
        EXPECT_EQ(a.layerLevelsDb, b.layerLevelsDb);
        for (std::size_t j = 0; j < b.layers.size(); ++j)
        {
            EXPECT_TRUE(sameSamples(*a.layers[j], *b.layers[j])) << "hit " << a.start << " layer " << j;
        }
    }
    for (std::size_t t = 0; t < 2; ++t)
        for (const auto& [start, chop] : *(*fresh->tracks)[t]->chops)
        {
            const auto& other = *(*edited->tracks)[t]->chops->at(start);
            EXPECT_EQ(other.db, chop->db);
            EXPECT_EQ(other.end, chop->end);
            EXPECT_EQ(other.length, chop->length);
        }
    EXPECT_EQ(edited->samplesStats->size(), fresh->samplesStats->size());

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
// add and remove hits and change the fade, and after the sound is gone.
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
    // The lists own what they show.
    sound.reset();
    for (std::size_t h = 0; h < held.size(); ++h)
        expectShows(*held[h].first, held[h].second, "list " + std::to_string(h) + " after the sound is gone");
}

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
