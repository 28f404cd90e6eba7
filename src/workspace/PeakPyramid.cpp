#include "workspace/PeakPyramid.h"

#include <algorithm>

#include <juce_audio_basics/juce_audio_basics.h>

float scanSignedPeak(const float* samples, int count)
{
    if (count <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, count);
    const float maximum = range.getEnd();
    const float minimum = range.getStart();
    return std::abs(maximum) >= std::abs(minimum) ? maximum : minimum;
}

void ChannelPeaks::build(const float* channelSamples, int sampleCount, bool cleared)
{
    samples = channelSamples;
    length = std::max(sampleCount, 0);
    pyramid.clear();
    const int blocks = (length + blockSize - 1) / blockSize;
    if (blocks == 0)
        return;

    std::vector<float> level(static_cast<std::size_t>(blocks), 0.0f);
    if (!cleared)
        for (int j = 0; j < blocks; ++j)
        {
            const int from = j * blockSize;
            level[static_cast<std::size_t>(j)] =
                scanSignedPeak(channelSamples + from, std::min(from + blockSize, length) - from);
        }
    pyramid.push_back(std::move(level));

    while (pyramid.back().size() > 1)
    {
        const auto& below = pyramid.back();
        std::vector<float> above((below.size() + 1) / 2);
        for (std::size_t j = 0; j < above.size(); ++j)
            above[j] = 2 * j + 1 < below.size() ? peakRule(below[2 * j], below[2 * j + 1]) : below[2 * j];
        pyramid.push_back(std::move(above));
    }
}

float ChannelPeaks::signedPeak(const float* channelSamples, int channelLength, int a, int b) const
{
    a = std::max(a, 0);
    b = std::min(b, channelLength);
    if (channelSamples == nullptr || b <= a)
        return 0.0f;

    int lo = (a + blockSize - 1) / blockSize;
    int hi = b / blockSize;
    const bool pyramidFits = channelSamples == samples && channelLength == length && !pyramid.empty();
    if (!pyramidFits || lo >= hi)
        return scanSignedPeak(channelSamples + a, b - a);

    float result = 0.0f;
    bool any = false;
    auto take = [&](float value)
    {
        result = any ? peakRule(result, value) : value;
        any = true;
    };
    if (a < lo * blockSize)
        take(scanSignedPeak(channelSamples + a, lo * blockSize - a));
    if (hi * blockSize < b)
        take(scanSignedPeak(channelSamples + hi * blockSize, b - hi * blockSize));

    for (std::size_t levelIndex = 0; lo < hi && levelIndex < pyramid.size(); ++levelIndex)
    {
        const auto& level = pyramid[levelIndex];
        if ((lo & 1) != 0)
            take(level[static_cast<std::size_t>(lo++)]);
        if ((hi & 1) != 0)
            take(level[static_cast<std::size_t>(--hi)]);
        lo /= 2;
        hi /= 2;
    }
    return result;
}
