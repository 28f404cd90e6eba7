#include "workspace/PeakPyramid.h"

#include <algorithm>

#include <juce_audio_basics/juce_audio_basics.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

float scanSignedPeak(const float* samples, int count)
{
    if (count <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, count);
    const float maximum = range.getEnd();
    const float minimum = range.getStart();
    return std::abs(maximum) >= std::abs(minimum) ? maximum : minimum;
}

namespace
{
// The signed peaks of whole blocks. The pyramid's build is one pass over every
// sample, so the block scan is written to run at the speed of reading memory.
#if defined(__SSE2__) || defined(_M_X64)
// The larger magnitude of each lane, without a branch: which one wins is as
// random as the audio.
__m128 peakOfLanes(__m128 maximum, __m128 minimum)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 keepHigh = _mm_cmpge_ps(_mm_and_ps(maximum, magnitude), _mm_and_ps(minimum, magnitude));
    return _mm_or_ps(_mm_and_ps(keepHigh, maximum), _mm_andnot_ps(keepHigh, minimum));
}

// Four blocks at a time: the per-block maxima and minima are gathered by a
// transpose instead of one horizontal reduction per block.
std::size_t fourBlockPeaks(const float* samples, std::size_t blocks, float* out)
{
    constexpr int size = ChannelPeaks::blockSize;
    std::size_t j = 0;
    for (; j + 4 <= blocks; j += 4)
    {
        __m128 high[4];
        __m128 low[4];
        for (int b = 0; b < 4; ++b)
        {
            const float* block = samples + (j + static_cast<std::size_t>(b)) * size;
            __m128 h = _mm_loadu_ps(block);
            __m128 l = h;
            for (int k = 4; k < size; k += 4)
            {
                const __m128 v = _mm_loadu_ps(block + k);
                h = _mm_max_ps(h, v);
                l = _mm_min_ps(l, v);
            }
            high[b] = h;
            low[b] = l;
        }
        _MM_TRANSPOSE4_PS(high[0], high[1], high[2], high[3]);
        _MM_TRANSPOSE4_PS(low[0], low[1], low[2], low[3]);
        const __m128 maximum = _mm_max_ps(_mm_max_ps(high[0], high[1]), _mm_max_ps(high[2], high[3]));
        const __m128 minimum = _mm_min_ps(_mm_min_ps(low[0], low[1]), _mm_min_ps(low[2], low[3]));
        _mm_storeu_ps(out + j, peakOfLanes(maximum, minimum));
    }
    return j;
}
#else
std::size_t fourBlockPeaks(const float*, std::size_t, float*)
{
    return 0;
}
#endif
} // namespace

void ChannelPeaks::build(const float* channelSamples, int sampleCount, bool cleared)
{
    samples = channelSamples;
    length = std::max(sampleCount, 0);
    // The levels keep their storage from the last build: a track of about the same
    // length costs no new memory.
    std::size_t size = static_cast<std::size_t>((length + blockSize - 1) / blockSize);
    std::size_t levels = 0;
    while (size > 0)
    {
        if (pyramid.size() <= levels)
            pyramid.emplace_back();
        pyramid[levels++].resize(size);
        if (size == 1)
            break;
        size = (size + 1) / 2;
    }
    pyramid.resize(levels);
    if (levels == 0)
        return;

    auto& level = pyramid.front();
    if (cleared)
        std::fill(level.begin(), level.end(), 0.0f);
    else
    {
        const std::size_t wholeBlocks = static_cast<std::size_t>(length / blockSize);
        for (std::size_t j = fourBlockPeaks(channelSamples, wholeBlocks, level.data()); j < level.size(); ++j)
        {
            const int from = static_cast<int>(j) * blockSize;
            level[j] = scanSignedPeak(channelSamples + from, std::min(from + blockSize, length) - from);
        }
    }
    for (std::size_t l = 1; l < levels; ++l)
    {
        const auto& below = pyramid[l - 1];
        auto& above = pyramid[l];
        for (std::size_t j = 0; j < above.size(); ++j)
            above[j] = 2 * j + 1 < below.size() ? peakRule(below[2 * j], below[2 * j + 1]) : below[2 * j];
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
