#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kovani::pluginhost
{
struct SampleSimilaritySettings
{
    enum ComparisonMode : int
    {
        allChannels = 0,
        singleChannel = 1
    };

    int comparisonMode = singleChannel;
    double windowSeconds = 0.25;
    double maxLagSeconds = 0.005;
    double minimumCorrelation = 0.999;
    double silenceFloorDb = -90.0;
    double minimumWindowSeconds = 0.02;
    double durationToleranceSeconds = 0.02;
    double durationToleranceFraction = 0.05;
};

using SimilarityComparisonMode = SampleSimilaritySettings::ComparisonMode;

struct SampleSimilarityWindows
{
    int windowSamples = 0;
    int maxLagSamples = 0;
    int minimumWindowSamples = 0;
    int analysisSamples = 0;
};

struct SampleSimilarityBusAudio
{
    int busIndex = 0;
    juce::AudioBuffer<float> audio;
};

// One captured take: its leading audio per output bus.
struct SampleSimilarityCapture
{
    int captureIndex = 0;
    int velocity = 0;
    std::int64_t fullSampleCount = 0;
    std::vector<SampleSimilarityBusAudio> buses;
};

struct SampleSimilarityChannel
{
    int busIndex = 0;
    int channelIndex = 0;
};

struct SampleSimilarityBusCorrelation
{
    int busIndex = 0;
    double correlation = 0.0;
};

struct SampleSimilarityMatch
{
    int firstCaptureIndex = 0;
    int secondCaptureIndex = 0;
    int firstVelocity = 0;
    int secondVelocity = 0;
    int lagSamples = 0;
    double score = 0.0;
    std::vector<SampleSimilarityBusCorrelation> buses;
};

struct SampleSimilarityGroup
{
    int representativeCaptureIndex = 0;
    std::vector<int> memberCaptureIndices;
};

struct SampleSimilarityResult
{
    bool cancelled = false;
    std::size_t comparedPairCount = 0;
    std::size_t durationSkippedPairCount = 0;
    std::optional<SampleSimilarityChannel> comparisonChannel;
    std::vector<SampleSimilarityMatch> matches;
    std::vector<SampleSimilarityGroup> groups;
};

// Counters of one analysis, for benchmarks.
struct SampleSimilarityStatistics
{
    std::size_t forwardTransforms = 0;
    std::size_t inverseTransforms = 0;
    std::size_t spectrumCacheHits = 0;
    std::size_t verifiedCandidates = 0;
};

// Throws std::invalid_argument "Invalid sample similarity settings" or
// "Sample similarity analysis window is too large".
SampleSimilarityWindows validateSampleSimilaritySettings(const SampleSimilaritySettings& settings, double sampleRate);

// Compares every pair of takes by normalised cross-correlation over the leading
// window and groups near-duplicates around their lowest take. Runs on the
// caller's thread; the callbacks may be empty.
SampleSimilarityResult analyseSampleSimilarity(const std::vector<SampleSimilarityCapture>& captures,
                                               const SampleSimilaritySettings& settings, double sampleRate,
                                               const std::function<bool()>& isCancelled,
                                               const std::function<void(std::size_t, std::size_t)>& progress,
                                               SampleSimilarityStatistics* statistics = nullptr);
} // namespace kovani::pluginhost
