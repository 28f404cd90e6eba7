/*
 * Checks how CalculatedHits finds onsets, on synthetic bursts instead of recordings. A test builds
 * a buffer with bursts(), hands it and its rate to setBuffer(), and calls update(), which does the
 * search, before it reads the results. The threshold and its generation counter are shared by the
 * whole process, so the fixture sets the threshold around each test.
 */
#include <memory>

#include <gtest/gtest.h>

#include "workspace/CalculatedHits.h"

namespace
{
// Silence with short bursts of the given amplitude at the given times.
std::shared_ptr<juce::AudioBuffer<float>> bursts(double rate, double seconds,
                                                 const std::vector<std::pair<double, float>>& hits, int channels = 2)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, static_cast<int>(rate * seconds));
    // A new AudioBuffer does not initialise its samples, so the silence has to be written.
    buffer->clear();
    for (const auto& [time, amplitude] : hits)
    {
        // All 20 samples must fit before the end of the buffer: setSample() does not clamp the
        // index.
        const int at = static_cast<int>(time * rate);
        // The burst is only on the last channel: every channel counts.
        for (int i = 0; i < 20; ++i)
            buffer->setSample(channels - 1, at + i, i % 2 == 0 ? amplitude : -amplitude);
    }
    return buffer;
}

// Keeps the process-wide threshold as it was found.
class CalculatedHitsTest : public testing::Test
{
protected:
    // -50 dB is an amplitude of about 0.0032: the 0.5 bursts lie far above it, the 0.001 one
    // below.
    void SetUp() override { setHitDetectThresholdDb(-50.0f); }
    void TearDown() override { setHitDetectThresholdDb(-50.0f); }
};

TEST_F(CalculatedHitsTest, AnOnsetAfterMoreThan220QuietBlocksIsFoundAtTheEndOfItsBlock)
{
    // The 0.3 s burst lies in block 300 (13230 / 44), the 0.1 s one in block 100, too early to
    // count. The 0.45 s burst, in block 451, has only about 150 quiet blocks before it. In the
    // last case the loud block 100 leaves fewer than 200 before block 300.
    struct Case
    {
        const char* what;
        std::vector<std::pair<double, float>> bursts;
        std::vector<int> hits;
    };
    // At 44.1 kHz blocks are 44 samples: 0.3 s is sample 13230, in the block ending at
    // 13244; 1.0 s is sample 44100, in the block ending at 44132.
    const Case cases[] = {
        {"300 ms into silence", {{0.3, 0.5f}}, {13244}},
        {"100 ms into the file", {{0.1, 0.5f}}, {}},
        {"150 ms after another hit", {{0.3, 0.5f}, {0.45, 0.5f}, {1.0, 0.5f}}, {13244, 44132}},
        {"the count restarts at every loud block", {{0.1, 0.5f}, {0.3, 0.5f}}, {}},
    };
    for (const auto& c : cases)
    {
        CalculatedHits hits;
        hits.setBuffer(bursts(44100.0, 2.0, c.bursts), 44100.0);
        hits.update();
        EXPECT_EQ(hits.blockSize, 44);
        EXPECT_EQ(hits.hits, c.hits) << c.what;
    }

    CalculatedHits hits;
    hits.setBuffer(bursts(44100.0, 2.0, {{0.3, 0.5f}, {1.0, 0.5f}}), 44100.0);
    hits.update();
    // One sample before the first hit there is no index yet; a position past the end gives the
    // last one.
    EXPECT_EQ(hits.indexAtOrBefore(13243), -1);
    EXPECT_EQ(hits.indexAtOrBefore(13244), 0);
    EXPECT_EQ(hits.indexAtOrBefore(1 << 30), 1);
}

TEST_F(CalculatedHitsTest, TheThresholdDecidesAndOnlyADifferentValueRecomputes)
{
    CalculatedHits hits;
    // -46 dBFS and -34 dBFS bursts.
    hits.setBuffer(bursts(48000.0, 3.0, {{0.5, 0.005f}, {1.5, 0.02f}}), 48000.0);
    hits.update();
    EXPECT_EQ(hits.hits.size(), 2u);
    // Serves as a mark: a recompute puts currentIndex back to -1.
    hits.currentIndex = 1;

    const int generation = hitDetectGeneration;
    setHitDetectThresholdDb(-50.0f);
    EXPECT_EQ(hitDetectGeneration, generation);
    hits.update();
    EXPECT_EQ(hits.currentIndex, 1) << "nothing was recomputed";

    setHitDetectThresholdDb(-40.0f);
    EXPECT_EQ(hitDetectGeneration, generation + 1);
    hits.update();
    // Only the louder burst passes -40 dB. It starts in block 1500, which ends at 1501 * 48 =
    // 72048.
    EXPECT_EQ(hits.hits, (std::vector<int>{48 * (1 + 72000 / 48)}));
    EXPECT_EQ(hits.currentIndex, -1);

    // Values outside -100 to 0 dB are clamped to the nearer end.
    setHitDetectThresholdDb(12.0f);
    EXPECT_EQ(hitDetectThresholdDb, 0.0f);
    setHitDetectThresholdDb(-300.0f);
    EXPECT_EQ(hitDetectThresholdDb, -100.0f);
}

TEST_F(CalculatedHitsTest, BlockSizesAndTracksWithoutHits)
{
    // One millisecond of samples, rounded down and held between 16 and 512: 8000 Hz would give 8,
    // 1000000 Hz would give 1000.
    EXPECT_EQ(CalculatedHits::blockSizeFor(8000.0), 16);
    EXPECT_EQ(CalculatedHits::blockSizeFor(16400.0), 16);
    EXPECT_EQ(CalculatedHits::blockSizeFor(44100.0), 44);
    EXPECT_EQ(CalculatedHits::blockSizeFor(1000000.0), 512);

    struct Case
    {
        const char* what;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        double rate;
    };
    auto quiet = bursts(44100.0, 2.0, {{1.0, 0.001f}}); // below -55 dBFS
    auto cleared = bursts(44100.0, 2.0, {{1.0, 0.5f}});
    cleared->clear();
    const Case cases[] = {
        {"no buffer", nullptr, 44100.0},
        {"no sample rate", bursts(44100.0, 2.0, {{1.0, 0.5f}}), 0.0},
        {"no samples", std::make_shared<juce::AudioBuffer<float>>(2, 0), 44100.0},
        {"silent", quiet, 44100.0},
        {"cleared", cleared, 44100.0},
    };
    for (const auto& c : cases)
    {
        CalculatedHits hits;
        hits.setBuffer(c.buffer, c.rate);
        hits.update();
        EXPECT_TRUE(hits.hits.empty()) << c.what;
        // Even with nothing to search, update() has to count as done.
        EXPECT_FALSE(hits.dirty) << c.what;
    }
}
} // namespace
