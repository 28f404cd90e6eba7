#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "sound/SoundFixtures.h"
#include "sound/TailDetector.h"
#include "sound/Track.h"

namespace
{
juce::AudioBuffer<float> constant(int channels, int length, float value)
{
    juce::AudioBuffer<float> buffer(channels, length);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), value, length);
    return buffer;
}

juce::AudioBuffer<float> impulse(int length)
{
    juce::AudioBuffer<float> buffer(1, length);
    buffer.clear();
    buffer.setSample(0, 0, 1.0f);
    return buffer;
}

std::shared_ptr<Track> makeTrack(std::size_t index, juce::AudioBuffer<float> audio, double rate,
                                 const std::vector<int>& cuts, bool individual = false)
{
    auto track = std::make_shared<Track>(index);
    track->sampleRate = rate;
    track->individualWav = individual;
    track->audio = std::make_shared<juce::AudioBuffer<float>>(std::move(audio));
    track->numSamples = track->audio->getNumSamples();
    for (const int start : cuts)
    {
        auto chop = std::make_shared<Track::Chop>();
        chop->start = start;
        (*track->chops)[start] = chop;
    }
    return track;
}

juce::AudioBuffer<float> longTakeForTest()
{
    return kovani::test::longTake(1, 6000, {{0, 0.5f}, {3000, 0.25f}}, 50.0);
}

std::string validationError(Track& track, int index, std::map<int, float>& reference, float silenceDb = -85.0f,
                            double maxChopLength = 0.0)
{
    try
    {
        track.validateCuts(index, reference, silenceDb, maxChopLength);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return {};
}
// The detector as written down: the envelope followed through every frame.
std::optional<int> followedEnd(const TailDetector& detector, const juce::AudioBuffer<float>& buffer, int start, int end)
{
    const int first = std::clamp(start, 0, buffer.getNumSamples());
    const int last = std::max(first, std::min(end, buffer.getNumSamples()));
    float envelope = 0.0f;
    bool armed = false;
    int quiet = 0;
    for (int k = first; k < last; ++k)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            peak = std::max(peak, std::abs(buffer.getSample(ch, k)));
        envelope = std::max(envelope * detector.decay, peak);
        if (envelope > detector.threshold)
        {
            armed = true;
            quiet = 0;
        }
        else if (armed && ++quiet >= detector.holdSamples)
        {
            return k + 1;
        }
    }
    return std::nullopt;
}

// Signals whose tails end, or nearly end, in every way: decaying bursts over noise just
// below, at and above the threshold, lone clicks spaced around the hold, a loud click
// whose envelope outlasts the clicks after it, an infinite sample, and samples that are not
// ordinary numbers.
juce::AudioBuffer<float> tailSignal(int kind, int channels, int length, float threshold, int hold, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    juce::AudioBuffer<float> buffer(channels, length);
    buffer.clear();
    const float floor = threshold * (kind == 0 ? 0.5f : kind == 1 ? 1.0f : 1.5f);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer(ch);
        if (kind <= 2)
        {
            for (int i = 0; i < length; ++i)
                data[i] = floor * (unit(random) * 2.0f - 1.0f);
            for (int burst = 0; burst < 4; ++burst)
            {
                const int at = static_cast<int>(unit(random) * static_cast<float>(length));
                const float peak = 0.02f + unit(random);
                const float fall = 0.0005f + unit(random) * 0.01f;
                for (int i = at; i < length; ++i)
                    data[i] += peak * std::exp(-fall * static_cast<float>(i - at)) * (unit(random) * 2.0f - 1.0f);
            }
        }
        else if (kind == 3)
        {
            // Clicks whose quiet gaps are one short of the hold, exact, one longer or twice as long.
            const int gaps[] = {hold - 1, hold, hold + 1, 2 * hold};
            for (int at = 5; at < length; at += 1 + gaps[random() % 4])
                data[at] = (unit(random) < 0.5f ? -1.0f : 1.0f) * (threshold + 0.001f + unit(random));
        }
        else if (kind == 4)
        {
            // A loud click long before the quiet run, a NaN after it and small clicks between:
            // the click still holds the envelope up after the last small one.
            data[100] = 1.0f;
            data[116] = std::numeric_limits<float>::quiet_NaN();
            for (int at = 110; at <= 300; at += 10)
                data[at] = threshold * 2.0f;
        }
        else if (kind == 5)
        {
            // An infinite sample followed by loud ones: without decay the envelope becomes NaN.
            data[200] = std::numeric_limits<float>::infinity();
            for (int at = 201; at <= 210; ++at)
                data[at] = threshold * 2.0f;
        }
        else
        {
            for (int i = 0; i < length; ++i)
            {
                const float u = unit(random);
                data[i] = u < 0.001f    ? std::numeric_limits<float>::quiet_NaN()
                          : u < 0.0015f ? std::numeric_limits<float>::infinity()
                          : u < 0.3f    ? std::numeric_limits<float>::denorm_min() * 7.0f
                          : u < 0.35f   ? -threshold * 4.0f
                                        : 0.0f;
            }
        }
    }
    return buffer;
}
} // namespace

TEST(TailDetector, SettingsFollowTheSampleRateWithTiesToEven)
{
    struct Case
    {
        double rate;
        int hold;
        int window;
    };
    for (const auto& c : {Case{44100.0, 1544, 662}, Case{48000.0, 1680, 720}, Case{10.0, 1, 1}})
    {
        const auto detector = TailDetector::forSound(-40.0f, c.rate);
        EXPECT_EQ(detector.holdSamples, c.hold) << c.rate;
        EXPECT_FLOAT_EQ(detector.decay, std::pow(0.001f, 1.0f / static_cast<float>(c.window))) << c.rate;
        EXPECT_NEAR(detector.threshold, 0.01f, 1.0e-6f);
    }
    EXPECT_EQ(TailDetector::forSound(-100.0f, 44100.0).threshold, 0.0f);
    EXPECT_EQ(TailDetector::forSound(-120.0f, 44100.0).threshold, 0.0f);
}

TEST(TailDetector, FindsTheEndOfADecayedImpulse)
{
    const auto buffer = impulse(5000);
    const auto detector = TailDetector::forSound(-40.0f, 44100.0);
    EXPECT_EQ(detector.findEnd(buffer, 0, 5000), 1986);
    // A negative start begins at 0; an end past the buffer is clamped.
    EXPECT_EQ(detector.findEnd(buffer, -10, 100000), 1986);
    // The hold needs room: cut short, no end is found.
    EXPECT_EQ(detector.findEnd(buffer, 0, 1985), std::nullopt);
    EXPECT_EQ(detector.findEnd(buffer, 10, 5), std::nullopt);
    EXPECT_EQ(detector.findEnd(buffer, 5000, 6000), std::nullopt);
}

TEST(TailDetector, ZeroThresholdNeedsDigitalSilence)
{
    auto buffer = impulse(8000);
    const auto detector = TailDetector::forSound(-100.0f, 44100.0);
    // The envelope stays above zero for a long time; only a silent buffer after the
    // envelope has fallen to exactly zero would end the tail.
    EXPECT_EQ(detector.findEnd(buffer, 0, 8000), std::nullopt);
    const auto silent = constant(1, 4000, 0.0f);
    EXPECT_EQ(detector.findEnd(silent, 0, 4000), std::nullopt);
}

TEST(TailDetector, FindsTheSameEndAsFollowingEveryFrame)
{
    std::vector<TailDetector> detectors{
        TailDetector::forSound(-40.0f, 44100.0), TailDetector::forSound(-85.0f, 48000.0),
        TailDetector::forSound(-100.0f, 44100.0), TailDetector::forSound(-20.0f, 400.0)};
    detectors.push_back({0.01f, 0.5f, 3});
    detectors.push_back({0.1f, 0.0f, 1});
    detectors.push_back({0.001f, 0.9999999f, 50});
    // Settings a falling envelope does not have.
    detectors.push_back({0.01f, 1.0f, 20});
    detectors.push_back({0.01f, -0.5f, 20});
    detectors.push_back({-1.0f, 0.9f, 20});
    detectors.push_back({0.01f, 0.9f, 0});

    int compared = 0;
    for (const auto& detector : detectors)
        for (int kind = 0; kind < 7; ++kind)
            for (const int channels : {1, 2, 3})
            {
                const unsigned seed =
                    static_cast<unsigned>(kind * 7 + channels * 131) + static_cast<unsigned>(compared);
                const int hold = std::max(1, detector.holdSamples);
                const auto buffer = tailSignal(kind, channels, 12000, std::max(detector.threshold, 0.001f), hold, seed);
                std::mt19937 random(seed);
                std::uniform_int_distribution<int> position(-100, 12100);
                // The whole buffer, ranges ending on and just before its tail's end, and random ones.
                const int tailEnd = followedEnd(detector, buffer, 0, 12000).value_or(12000);
                for (int range = 0; range < 12; ++range)
                {
                    const int start = range < 3 ? 0 : position(random);
                    const int end = range == 0 ? 12000 : range < 3 ? tailEnd - range + 1 : position(random);
                    EXPECT_EQ(detector.findEnd(buffer, start, end), followedEnd(detector, buffer, start, end))
                        << "threshold " << detector.threshold << " decay " << detector.decay << " hold "
                        << detector.holdSamples << " signal " << kind << " channels " << channels << " range " << start
                        << ".." << end;
                    ++compared;
                }
            }
}

TEST(CutValidation, LongWavCutsMustMatchTheReferenceTrack)
{
    auto reference = makeTrack(0, constant(1, 5000, 0.5f), 44100.0, {0, 1000});
    auto second = makeTrack(1, constant(1, 5000, 0.5f), 44100.0, {0, 999});
    std::map<int, float> hits;
    EXPECT_EQ(validationError(*reference, 0, hits), "");
    const auto before = second->chops;
    EXPECT_EQ(validationError(*second, 1, hits), "Cut 999 has no matching hit in the reference track");
    EXPECT_EQ(second->chops, before);
    EXPECT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits.at(0), kovani::test::gainToDb(0.5f), 1.0e-4);
}

TEST(CutValidation, RangesFollowTheAudioTheNextCutAndTheMaximumLength)
{
    struct Case
    {
        const char* what;
        double rate;
        int length;
        std::vector<int> cuts;
        double maxChopLength;
        std::vector<int> expectedLengths;
    };
    const std::vector<Case> cases{
        // A cut 10 ms after another runs the first range up to it, not 35 ms before it.
        {"close cuts", 44100.0, 20000, {0, 441}, 0.0, {441, 20000 - 441}},
        // Cuts further apart stop 35 ms (1544 samples) before the next one.
        {"gap", 44100.0, 20000, {0, 10000}, 0.0, {10000 - 1544, 10000}},
        {"max length", 48000.0, 60000, {0, 30000}, 0.5, {24000, 24000}},
        {"no limit", 48000.0, 60000, {0}, 0.0, {60000}},
        {"huge limit", 48000.0, 60000, {0}, 1.0e300, {60000}},
        {"last sample", 44100.0, 500, {499}, 0.0, {1}},
    };
    for (const auto& c : cases)
    {
        auto track = makeTrack(0, constant(2, c.length, 0.25f), c.rate, c.cuts);
        std::map<int, float> hits;
        ASSERT_EQ(validationError(*track, 0, hits, -85.0f, c.maxChopLength), "") << c.what;
        std::vector<int> lengths;
        for (const auto& [start, chop] : *track->chops)
        {
            lengths.push_back(chop->length);
            EXPECT_EQ(chop->end, start + chop->length) << c.what;
        }
        EXPECT_EQ(lengths, c.expectedLengths) << c.what;
    }
}

TEST(CutValidation, RefusesCutsWithoutAudio)
{
    std::map<int, float> hits;
    auto outside = makeTrack(0, constant(1, 500, 0.25f), 44100.0, {500});
    EXPECT_EQ(validationError(*outside, 0, hits), "Cut 500 is outside the audio buffer");
    auto negative = makeTrack(0, constant(1, 500, 0.25f), 44100.0, {-1});
    EXPECT_EQ(validationError(*negative, 0, hits), "Cut -1 is outside the audio buffer");

    // An individual-WAV hit whose end is its start has nothing to play.
    auto empty = makeTrack(0, constant(1, 500, 0.25f), 44100.0, {10}, true);
    (*empty->chops)[10]->end = 10;
    EXPECT_EQ(validationError(*empty, 0, hits), "Cut 10 has no audio before its end");

    // A later track with no reference hits at all.
    std::map<int, float> none;
    auto later = makeTrack(1, constant(1, 500, 0.25f), 44100.0, {0});
    EXPECT_EQ(validationError(*later, 1, none), "Cut 0 has no matching hit in the reference track");
}

TEST(CutValidation, IndividualHitsMatchByNumberAndTakeTheReferenceLevels)
{
    // Reference: two hits of 0.5 and 0.25 peak; second track: different starts.
    auto referenceAudio = longTakeForTest();
    auto reference = makeTrack(0, referenceAudio, 44100.0, {0, 3000}, true);
    (*reference->chops)[0]->end = 3000;
    (*reference->chops)[3000]->end = 6000;
    auto second = makeTrack(1, constant(1, 7000, 0.9f), 44100.0, {0, 2000}, true);
    (*second->chops)[0]->end = 2000;
    (*second->chops)[2000]->end = 7000;

    std::map<int, float> hits;
    ASSERT_EQ(validationError(*reference, 0, hits), "");
    ASSERT_EQ(validationError(*second, 1, hits), "");
    EXPECT_NEAR((*second->chops)[0]->db, kovani::test::gainToDb(0.5f), 1.0e-3);
    EXPECT_NEAR((*second->chops)[2000]->db, kovani::test::gainToDb(0.25f), 1.0e-3);
    // An individual hit keeps its own end; its length is where its tail died.
    EXPECT_EQ((*reference->chops)[0]->end, 3000);
    EXPECT_LT((*reference->chops)[0]->length, 3000);
    EXPECT_EQ((*second->chops)[2000]->end, 7000);
    EXPECT_EQ((*second->chops)[2000]->length, 5000);
}

TEST(CutValidation, ASilentHitIsMeasuredOverItsWholeRange)
{
    auto track = makeTrack(0, constant(1, 3000, 0.0f), 44100.0, {0});
    std::map<int, float> hits;
    ASSERT_EQ(validationError(*track, 0, hits, -40.0f), "");
    EXPECT_EQ((*track->chops)[0]->length, 3000);
    EXPECT_EQ((*track->chops)[0]->db, -100.0);
}
