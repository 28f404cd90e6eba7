/*
 * Checks analyseSampleSimilarity on synthetic noise bursts whose delays, gains and differences are
 * known in advance. The helpers build captures from a seeded signal, and a slow time-domain search
 * gives an independent answer for lag and score. The tests feed captures through the analysis and
 * read back matches, groups, progress calls and error texts. Lags are counted in samples, positive
 * when the second capture comes later. Signals come from fixed seeds, so a failure repeats with
 * the same data.
 */
#include "SamplingFixtures.h"
#include "pluginhost/engine/SampleSimilarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include "support/Errors.h"

using namespace kovani::pluginhost;

namespace
{
using kovani::test::errorOf;
using kovani::test::rate;

SampleSimilaritySettings smallSettings()
{
    SampleSimilaritySettings s;
    s.comparisonMode = SampleSimilaritySettings::allChannels;
    s.windowSeconds = 0.05;  // 400 samples
    s.maxLagSeconds = 0.001; // 8 samples
    // This is 80 samples at the 8000 Hz test rate, the shortest overlap that bruteForce leaves
    // when it limits the lag.
    s.minimumWindowSeconds = 0.01;
    s.minimumCorrelation = 0.99;
    return s;
}

// A decaying noise burst: no two shifts of it look alike.
std::vector<float> burst(unsigned seed, int length)
{
    // The generator is local and seeded by the caller, so equal seeds give equal bursts and
    // different seeds give unrelated ones. Tests rely on both to build matching and non-matching
    // captures.
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> signal(static_cast<size_t>(length));
    for (int t = 0; t < length; ++t)
        signal[static_cast<size_t>(t)] = 0.5f * std::exp(-t / 600.0f) * noise(random);
    return signal;
}

// The signal delayed by `delay` samples (advanced when negative), scaled.
SampleSimilarityCapture take(int index, const std::vector<float>& signal, int delay, float gain = 1.0f,
                             int channels = 1, std::int64_t full = 4000)
{
    SampleSimilarityCapture capture;
    capture.captureIndex = index;
    capture.velocity = 100;
    // The full count is separate from the audio length, so a test can change the duration without
    // touching the samples. It has to be at least the length of the bus audio, or the analysis
    // rejects the capture.
    capture.fullSampleCount = full;
    SampleSimilarityBusAudio bus;
    const int length = static_cast<int>(signal.size());
    bus.audio.setSize(channels, length);
    // Samples whose source falls outside the signal are skipped below, so they must already be
    // zero.
    bus.audio.clear();
    for (int channel = 0; channel < channels; ++channel)
        for (int t = 0; t < length; ++t)
        {
            // With delay 3, output sample 3 reads signal[0] and samples 0 to 2 stay silent. With
            // delay -3, output sample 0 reads signal[3] and the last three stay silent. Channels
            // after the first get half the level, which makes channel 0 the loudest.
            const int source = t - delay;
            if (source >= 0 && source < length)
                bus.audio.setSample(channel, t,
                                    gain * signal[static_cast<size_t>(source)] * (channel == 0 ? 1.0f : 0.5f));
        }
    capture.buses.push_back(std::move(bus));
    return capture;
}

struct Reference
{
    int lag = 0;
    // Starts below the correlation range of -1 to 1, so the first real score replaces it. A silent
    // window gives 0/0, and since NaN fails both comparisons the -2 remains.
    double score = -2.0;
};

// Brute force over every lag: the same windows as the analysis, in the time domain.
Reference bruteForce(const SampleSimilarityCapture& a, const SampleSimilarityCapture& b,
                     const SampleSimilarityWindows& w)
{
    // Only the first bus is compared, and the second capture needs at least as many channels as
    // the first.
    const auto& x = a.buses[0].audio;
    const auto& y = b.buses[0].audio;
    const int ao = std::min({w.analysisSamples, x.getNumSamples(), y.getNumSamples()});
    // The lag range shrinks for short captures so that the minimum window still fits at the
    // largest shift.
    const int maxLag = std::min(ao - w.minimumWindowSamples, w.maxLagSamples);
    // The window has one length for every lag, so scores are comparable. With ao at 408, a window
    // of 400 and a lag limit of 8, n is min(400, 400) = 400, and the last index read is 8 + 399 =
    // 407, still inside.
    const int n = std::min(ao - maxLag, w.windowSamples);
    Reference best;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        // Only one side is offset. Lag 3 compares x[t] with y[t + 3], which lines up a second take
        // delayed by 3; lag -3 compares x[t + 3] with y[t].
        const int si = std::max(-lag, 0), sj = std::max(lag, 0);
        double xx = 0, yy = 0, xy = 0;
        for (int c = 0; c < x.getNumChannels(); ++c)
            for (int t = 0; t < n; ++t)
            {
                const double p = x.getSample(c, si + t), q = y.getSample(c, sj + t);
                xx += p * p;
                yy += q * q;
                xy += p * q;
            }
        // Dividing by both energies cancels the gain of each take, so takes at 0.3 and 0.85 can
        // still score 1. The sums run over all channels before the division, giving one score per
        // lag.
        const double score = xy / std::sqrt(xx * yy);
        // On equal scores the smaller shift wins. Between -k and k the negative one stays, because
        // it is visited first.
        if (score > best.score || (score == best.score && std::abs(lag) < std::abs(best.lag)))
            best = {lag, score};
    }
    return best;
}

} // namespace

TEST(SampleSimilarity, LagsAndScoresAgreeWithBruteForceCorrelation)
{
    const auto settings = smallSettings();
    const auto windows = validateSampleSimilaritySettings(settings, rate);
    std::mt19937 random(7);
    // Two takes can differ by up to 12 samples, beyond the 8 that the analysis searches, so even
    // takes of the same base may rightly fail to match.
    std::uniform_int_distribution<int> lagOf(-6, 6);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const auto base = burst(1, 1200);
    std::vector<SampleSimilarityCapture> takes;
    for (int i = 0; i < 12; ++i)
    {
        // Some takes are another sound, some carry a little noise of their own.
        auto signal = i % 5 == 4 ? burst(100 + static_cast<unsigned>(i), 1200) : base;
        // The noise is tiny beside a burst that starts near 0.5, so these takes still correlate
        // above 0.99 once aligned, but no longer perfectly.
        if (i % 3 == 2)
            for (auto& sample : signal)
                sample += 0.002f * noise(random);
        takes.push_back(take(i, signal, lagOf(random), 0.3f + 0.05f * static_cast<float>(i)));
    }
    const auto result = analyseSampleSimilarity(takes, settings, rate, {}, {});
    // Twelve takes form 12 * 11 / 2 = 66 pairs, and none may be skipped, since the full sample
    // counts are equal.
    EXPECT_EQ(result.comparedPairCount, 66u);
    int expectedMatches = 0;
    for (size_t i = 0; i < takes.size(); ++i)
        for (size_t j = i + 1; j < takes.size(); ++j)
        {
            const auto reference = bruteForce(takes[i], takes[j], windows);
            const auto found = std::find_if(result.matches.begin(), result.matches.end(),
                                            [&](const SampleSimilarityMatch& m) {
                                                return m.firstCaptureIndex == static_cast<int>(i) &&
                                                       m.secondCaptureIndex == static_cast<int>(j);
                                            });
            if (reference.score >= settings.minimumCorrelation)
            {
                ++expectedMatches;
                // Must be an ASSERT, because the next lines dereference the iterator.
                ASSERT_NE(found, result.matches.end()) << i << "-" << j;
                EXPECT_EQ(found->lagSamples, reference.lag) << i << "-" << j;
                EXPECT_NEAR(found->score, reference.score, 1e-9) << i << "-" << j;
            }
            else
                EXPECT_EQ(found, result.matches.end()) << i << "-" << j << " " << reference.score;
        }
    // The loop checks the expected pairs one by one; the total also rules out duplicate entries.
    // The lower bound below keeps the test from passing on data with hardly any matches.
    EXPECT_EQ(static_cast<int>(result.matches.size()), expectedMatches);
    EXPECT_GT(expectedMatches, 10);
}

TEST(SampleSimilarity, IdenticalAndShiftedTakes)
{
    const auto signal = burst(3, 1000);
    auto result = analyseSampleSimilarity({take(0, signal, 0), take(1, signal, 0)}, smallSettings(), rate, {}, {});
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.matches[0].lagSamples, 0);
    EXPECT_NEAR(result.matches[0].score, 1.0, 1e-12);
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].memberCaptureIndices, (std::vector<int>{0, 1}));

    for (const int delay : {3, -3})
    {
        // The second take is both shifted and halved, so this covers the sign of the lag and the
        // independence from gain, here over two channels.
        result = analyseSampleSimilarity({take(0, signal, 0, 1.0f, 2), take(1, signal, delay, 0.5f, 2)},
                                         smallSettings(), rate, {}, {});
        ASSERT_EQ(result.matches.size(), 1u);
        EXPECT_EQ(result.matches[0].lagSamples, delay);
        EXPECT_GT(result.matches[0].score, 0.999);
    }
}

TEST(SampleSimilarity, SingleChannelModeChoosesTheLoudestChannel)
{
    auto settings = smallSettings();
    settings.comparisonMode = SampleSimilaritySettings::singleChannel;
    const auto signal = burst(4, 1000);
    auto result =
        analyseSampleSimilarity({take(0, signal, 0, 1.0f, 2), take(1, signal, 0, 1.0f, 2)}, settings, rate, {}, {});
    ASSERT_TRUE(result.comparisonChannel.has_value());
    EXPECT_EQ(result.comparisonChannel->channelIndex, 0);
    EXPECT_EQ(result.matches.size(), 1u);

    // Nothing above the floor: no channel, no match.
    result = analyseSampleSimilarity({take(0, signal, 0, 1e-7f), take(1, signal, 0, 1e-7f)}, settings, rate, {}, {});
    // The burst starts at a level of about 0.5, so a gain of 1e-7 brings it down to roughly 5e-8.
    EXPECT_FALSE(result.comparisonChannel.has_value());
    EXPECT_TRUE(result.matches.empty());
}

TEST(SampleSimilarity, DurationToleranceSkipsPairsButCountsProgress)
{
    SampleSimilaritySettings settings;
    const auto signal = burst(5, 2000);
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // The audio is identical and only the full counts differ, 1 s against about 1.07 s at 44100
    // Hz, so nothing but the duration can separate the pair.
    const auto result = analyseSampleSimilarity(
        {take(0, signal, 0, 1.0f, 1, 44100), take(1, signal, 0, 1.0f, 1, 47000)}, settings, 44100.0, {},
        [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(result.durationSkippedPairCount, 1u);
    EXPECT_EQ(result.comparedPairCount, 0u);
    EXPECT_TRUE(result.matches.empty());
    // One call comes before any work and one after the skipped pair, so progress still reaches its
    // total.
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}}));
}

TEST(SampleSimilarity, SilenceAndMissingBuses)
{
    const auto signal = burst(6, 1000);
    auto a = take(0, signal, 0);
    auto b = take(1, signal, 0);
    // A bus silent in both takes neither lowers the score nor appears.
    SampleSimilarityBusAudio silent;
    silent.busIndex = 5;
    silent.audio.setSize(1, 1000);
    silent.audio.clear();
    a.buses.push_back(silent);
    b.buses.push_back(silent);
    auto result = analyseSampleSimilarity({a, b}, smallSettings(), rate, {}, {});
    ASSERT_EQ(result.matches.size(), 1u);
    ASSERT_EQ(result.matches[0].buses.size(), 1u);
    EXPECT_EQ(result.matches[0].buses[0].busIndex, 0);

    // A bus that sounds in one take and is missing in the other: no match.
    auto c = take(0, signal, 0);
    auto d = take(1, signal, 0);
    auto extra = take(0, burst(9, 1000), 0).buses[0];
    // Bus 0 is the same in both takes and would match by itself, so the unpaired bus 3 must be
    // what prevents the match.
    extra.busIndex = 3;
    c.buses.push_back(extra);
    result = analyseSampleSimilarity({c, d}, smallSettings(), rate, {}, {});
    EXPECT_TRUE(result.matches.empty());
}

TEST(SampleSimilarity, GroupsAreStarsAroundTheirRepresentative)
{
    // 0-1 and 1-2 match, 0-2 does not: only {0; 0, 1}.
    const auto x = burst(10, 1000);
    const auto z = burst(11, 1000);
    std::vector<float> mid(x.size());
    // The two bursts are almost uncorrelated, so adding e * z lowers the score to about 1 / sqrt(1
    // + e * e). That is 0.998 for 0.06 and 0.993 for 0.12, while mid against far is again about
    // 0.998. The threshold of 0.996 set below falls between them.
    for (size_t i = 0; i < x.size(); ++i)
        mid[i] = x[i] + 0.06f * z[i];
    std::vector<float> far(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        far[i] = x[i] + 0.12f * z[i];
    auto settings = smallSettings();
    settings.minimumCorrelation = 0.996;
    auto result = analyseSampleSimilarity({take(0, x, 0), take(1, mid, 0), take(2, far, 0)}, settings, rate, {}, {});
    std::vector<std::pair<int, int>> pairs;
    for (const auto& m : result.matches)
        pairs.emplace_back(m.firstCaptureIndex, m.secondCaptureIndex);
    ASSERT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
    ASSERT_EQ(result.groups.size(), 1u);
    // Take 1 matches both others, yet take 0 represents the group, and take 2 stays out because it
    // does not match take 0 directly.
    EXPECT_EQ(result.groups[0].representativeCaptureIndex, 0);
    EXPECT_EQ(result.groups[0].memberCaptureIndices, (std::vector<int>{0, 1}));

    // Only 1-2 and 2-3 match: {1; 1, 2}, take 3 stays alone.
    const auto other = burst(12, 1000);
    result = analyseSampleSimilarity({take(0, other, 0), take(1, x, 0), take(2, mid, 0), take(3, far, 0)}, settings,
                                     rate, {}, {});
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].memberCaptureIndices, (std::vector<int>{1, 2}));
}

TEST(SampleSimilarity, BadInputAndCancellation)
{
    const auto signal = burst(13, 500);
    EXPECT_EQ(errorOf(
                  [&] {
                      analyseSampleSimilarity({take(0, signal, 0), take(0, signal, 0)}, smallSettings(), rate, {}, {});
                  }),
              "Invalid or duplicate sample similarity capture metadata");
    auto longBus = take(0, signal, 0, 1.0f, 1, 100);
    EXPECT_EQ(errorOf([&] { analyseSampleSimilarity({longBus}, smallSettings(), rate, {}, {}); }),
              "Invalid or duplicate sample similarity bus metadata");
    auto nan = take(0, signal, 0);
    // Sample 499 is the last one and lies beyond the 400-sample window plus 8 of lag, so the check
    // has to cover the whole buffer. One capture is enough, as validation does not depend on
    // having a pair.
    nan.buses[0].audio.setSample(0, 499, NAN);
    EXPECT_EQ(errorOf([&] { analyseSampleSimilarity({nan}, smallSettings(), rate, {}, {}); }),
              "Sample similarity audio contains non-finite values");

    std::vector<std::pair<std::size_t, std::size_t>> progress;
    auto result = analyseSampleSimilarity({}, smallSettings(), rate, {},
                                          [&](std::size_t d, std::size_t t) { progress.emplace_back(d, t); });
    // Without captures there are no pairs, but progress is still reported once.
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));

    // The callback asks to cancel from its first call, so the result must come back flagged and
    // without a single compared pair.
    result = analyseSampleSimilarity({take(0, signal, 0), take(1, signal, 0)}, smallSettings(), rate,
                                     [] { return true; }, {});
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.comparedPairCount, 0u);
    EXPECT_TRUE(result.matches.empty());
}
