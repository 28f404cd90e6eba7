/*
 * Reduces a channel to a pyramid of signed peaks and answers from it which value in a range has
 * the largest magnitude. build makes one entry per block, then halves the list until one entry is
 * left; signedPeak scans raw samples at the ragged ends of a range and takes the middle from the
 * pyramid. The SSE2 helpers report how many entries they wrote and plain loops finish the rest, so
 * without SSE2 they report 0 and the loops do all the work.
 */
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
    // On equal magnitudes the maximum wins, as in peakRule: 0.5 and -0.5 give 0.5.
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
    // Clearing the sign bit gives the magnitude. The comparison fills each lane with ones or
    // zeros, and that mask picks the maximum or the minimum; a tie keeps the maximum.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 keepHigh = _mm_cmpge_ps(_mm_and_ps(maximum, magnitude), _mm_and_ps(minimum, magnitude));
    return _mm_or_ps(_mm_and_ps(keepHigh, maximum), _mm_andnot_ps(keepHigh, minimum));
}

// Four blocks at a time: the per-block maxima and minima are gathered by a
// transpose instead of one horizontal reduction per block.
std::size_t fourBlockPeaks(const float* samples, std::size_t blocks, float* out)
{
    // Returns how many blocks it finished, a multiple of four: 15 blocks give 12, and build does
    // the others.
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
        // Until here high[b] holds four partial maxima of block b. Afterwards block b sits in lane
        // b of every vector, so the vertical max and min below give four block results in order.
        _MM_TRANSPOSE4_PS(high[0], high[1], high[2], high[3]);
        _MM_TRANSPOSE4_PS(low[0], low[1], low[2], low[3]);
        const __m128 maximum = _mm_max_ps(_mm_max_ps(high[0], high[1]), _mm_max_ps(high[2], high[3]));
        const __m128 minimum = _mm_min_ps(_mm_min_ps(low[0], low[1]), _mm_min_ps(low[2], low[3]));
        _mm_storeu_ps(out + j, peakOfLanes(maximum, minimum));
    }
    return j;
}

// peakRule on four pairs at a time: above[j] from below[2j] and below[2j + 1]. Returns
// how many entries of above it wrote.
std::size_t fourPairPeaks(const float* below, std::size_t aboveCount, float* above)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    std::size_t j = 0;
    for (; j + 4 <= aboveCount; j += 4)
    {
        const __m128 first = _mm_loadu_ps(below + 2 * j);
        const __m128 second = _mm_loadu_ps(below + 2 * j + 4);
        // Splits eight entries into even and odd ones, so each lane of x meets its partner in the
        // same lane of y.
        const __m128 x = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 y = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 ax = _mm_and_ps(x, magnitude);
        const __m128 ay = _mm_and_ps(y, magnitude);
        const __m128 xLarger = _mm_cmpgt_ps(ax, ay);
        const __m128 yLarger = _mm_cmplt_ps(ax, ay);
        // Equal magnitudes (or a NaN) take _mm_max_ps, which is x > y ? x : y.
        const __m128 tie = _mm_max_ps(x, y);
        const __m128 notX = _mm_or_ps(_mm_and_ps(yLarger, y), _mm_andnot_ps(yLarger, tie));
        _mm_storeu_ps(above + j, _mm_or_ps(_mm_and_ps(xLarger, x), _mm_andnot_ps(xLarger, notX)));
    }
    return j;
}
#else
std::size_t fourBlockPeaks(const float*, std::size_t, float*)
{
    return 0;
}

std::size_t fourPairPeaks(const float*, std::size_t, float*)
{
    return 0;
}
#endif
} // namespace

void ChannelPeaks::build(const float* channelSamples, int sampleCount, bool cleared)
{
    samples = channelSamples;
    length = std::max(sampleCount, 0);
    levelStarts.clear();
    // Rounds up so that a short last block gets its own entry. For 1000 samples the levels hold
    // 16, 8, 4, 2 and 1 entries, and levelStarts becomes 0, 16, 24, 28, 30, 31.
    std::size_t size = static_cast<std::size_t>((length + blockSize - 1) / blockSize);
    std::size_t total = 0;
    while (size > 0)
    {
        levelStarts.push_back(total);
        total += size;
        if (size == 1)
            break;
        size = (size + 1) / 2;
    }
    if (levelStarts.empty())
        return;
    levelStarts.push_back(total);
    if (storage.size() < total * sizeof(float))
        storage = BulkMemory(total * sizeof(float));

    float* first = levelData(0);
    const std::size_t firstSize = levelStarts[1];
    if (cleared)
        std::fill(first, first + firstSize, 0.0f);
    else
    {
        const std::size_t wholeBlocks = static_cast<std::size_t>(length / blockSize);
        // The last block may be short: of 1000 samples, block 15 covers just the last 40.
        for (std::size_t j = fourBlockPeaks(channelSamples, wholeBlocks, first); j < firstSize; ++j)
        {
            const int from = static_cast<int>(j) * blockSize;
            first[j] = scanSignedPeak(channelSamples + from, std::min(from + blockSize, length) - from);
        }
    }
    for (std::size_t l = 1; l < levelCount(); ++l)
    {
        const float* below = levelData(l - 1);
        const std::size_t belowSize = levelStarts[l] - levelStarts[l - 1];
        float* above = levelData(l);
        const std::size_t aboveSize = levelStarts[l + 1] - levelStarts[l];
        // Whole pairs only: an odd level's last entry has no partner.
        for (std::size_t j = fourPairPeaks(below, belowSize / 2, above); j < aboveSize; ++j)
            above[j] = 2 * j + 1 < belowSize ? peakRule(below[2 * j], below[2 * j + 1]) : below[2 * j];
    }
}

float ChannelPeaks::signedPeak(const float* channelSamples, int channelLength, int a, int b) const
{
    a = std::max(a, 0);
    b = std::min(b, channelLength);
    if (channelSamples == nullptr || b <= a)
        return 0.0f;

    // Blocks lo up to hi lie wholly inside the range. Samples 100 to 1000 give lo = 2 and hi = 15,
    // which leaves 100 to 128 and 960 to 1000 for raw scans.
    int lo = (a + blockSize - 1) / blockSize;
    int hi = b / blockSize;
    // The match is by address and length, not by content, so samples changed in place need a new
    // build.
    const bool pyramidFits = channelSamples == samples && channelLength == length && levelCount() > 0;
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

    for (std::size_t levelIndex = 0; lo < hi && levelIndex < levelCount(); ++levelIndex)
    {
        const float* level = levelData(levelIndex);
        // An odd lo is the right half of its pair and an odd hi ends on a left half, so their
        // parents would reach outside the range; these entries are taken here. From lo = 2 and hi
        // = 15 that is entry 14 of level 0, entries 1 and 6 of level 1, and entries 1 and 2 of
        // level 2.
        if ((lo & 1) != 0)
            take(level[static_cast<std::size_t>(lo++)]);
        if ((hi & 1) != 0)
            take(level[static_cast<std::size_t>(--hi)]);
        lo /= 2;
        hi /= 2;
    }
    return result;
}
