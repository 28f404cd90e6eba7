#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/BulkMemory.h"

// The sample of largest magnitude of a channel between two positions, answered in
// logarithmic time. Level 0 keeps one signed peak per 64-sample block; each level
// above keeps the larger of each pair below it.
struct ChannelPeaks
{
    static constexpr int blockSize = 64;

    const float* samples = nullptr;
    int length = 0;

    // Rebuilds the pyramid over samples; a cleared channel is all zeros.
    void build(const float* channelSamples, int sampleCount, bool cleared);

    std::size_t levelCount() const { return levelStarts.empty() ? 0 : levelStarts.size() - 1; }
    std::span<const float> level(std::size_t index) const
    {
        return {levelData(index), levelStarts[index + 1] - levelStarts[index]};
    }

    // The signed peak of samples a up to b (b excluded), clamped to the channel.
    // The pyramid answers when it belongs to channelSamples and the range holds a
    // whole block; otherwise the raw samples are scanned.
    float signedPeak(const float* channelSamples, int channelLength, int a, int b) const;

private:
    float* levelData(std::size_t index) const { return static_cast<float*>(storage.data()) + levelStarts[index]; }

    // Every level in one block, written in full by each build and kept for the next
    // one that fits: a load faults its memory in once, a rebuild not at all.
    BulkMemory storage;
    std::vector<std::size_t> levelStarts; // where each level begins, then the end of the last
};

// The larger magnitude of two values; on equal magnitudes the greater value.
inline float peakRule(float x, float y)
{
    const float ax = x < 0.0f ? -x : x;
    const float ay = y < 0.0f ? -y : y;
    if (ax != ay)
        return ax > ay ? x : y;
    return x > y ? x : y;
}

// The signed peak of a run of raw samples; 0 for an empty run.
float scanSignedPeak(const float* samples, int count);
