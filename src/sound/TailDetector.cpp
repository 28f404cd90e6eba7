#include "sound/TailDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int roundToIntClamped(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::nearbyint(value);
    if (rounded >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(rounded);
}

float silenceThreshold(float silenceDb)
{
    return silenceDb > -100.0f ? std::pow(10.0f, silenceDb / 20.0f) : 0.0f;
}

TailDetector TailDetector::forSound(float silenceDb, double sampleRate)
{
    TailDetector detector;
    detector.threshold = silenceThreshold(silenceDb);
    detector.holdSamples = std::max(1, roundToIntClamped(sampleRate * 0.035));
    const int window = std::max(1, roundToIntClamped(sampleRate * 0.015));
    detector.decay = std::pow(0.001f, 1.0f / static_cast<float>(window));
    return detector;
}

namespace
{
// The peak of frame k over every channel, as the envelope follows it.
float framePeak(const float* const* data, int channels, int k)
{
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = std::max(peak, std::abs(data[ch][k]));
    return peak;
}

// The largest absolute value of data[from, to), with NaN passed over as framePeak
// passes it over (a NaN never wins std::max as its second argument).
float largestMagnitude(const float* data, int from, int to)
{
    float largest = 0.0f;
    int k = from;
#if defined(__SSE2__)
    // maxps(a, b) gives b when either is NaN, so a NaN sample never enters the lanes.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 lanes[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (; k + 16 <= to; k += 16)
        for (int j = 0; j < 4; ++j)
            lanes[j] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(data + k + 4 * j), magnitude), lanes[j]);
    alignas(16) float values[16];
    for (int j = 0; j < 4; ++j)
        _mm_store_ps(values + 4 * j, lanes[j]);
    for (const float value : values)
        largest = std::max(largest, value);
#endif
    for (; k < to; ++k)
        largest = std::max(largest, std::abs(data[k]));
    return largest;
}
} // namespace

std::optional<int> TailDetector::findEnd(const juce::AudioBuffer<float>& buffer, int start, int end) const
{
    const int total = buffer.getNumSamples();
    const int first = std::clamp(start, 0, total);
    const int last = std::max(first, std::min(end, total));
    if (first >= last)
        return std::nullopt;

    const int channels = buffer.getNumChannels();
    const float* const* data = buffer.getArrayOfReadPointers();
    const auto peakAt = [&](int k) { return framePeak(data, channels, k); };

    // Settings outside a falling envelope's are followed sample by sample; so is a decay
    // of 0, where an infinite sample makes the envelope NaN from then on.
    if (!(decay > 0.0f && decay < 1.0f) || !(threshold >= 0.0f) || holdSamples < 1)
        return followEnvelope(data, channels, first, last);

    // The envelope of frame k is the largest of every earlier peak decayed to k, since
    // decaying keeps the order of values. So it is above the threshold at k exactly when
    // some frame up to k is loud enough to reach it, and a frame above the threshold
    // always is. The tail therefore ends only inside a run of at least holdSamples frames
    // whose peaks stay at or below the threshold: such runs are looked for by probing
    // holdSamples ahead of the last loud frame, and only where one is found is the
    // envelope followed, from the earliest frame that can still reach into the run.
    const auto loud = [&](int k) { return peakAt(k) > threshold; };
    int loudFrame = first;
    while (loudFrame < last && !loud(loudFrame))
        ++loudFrame;
    if (loudFrame == last)
        return std::nullopt; // never armed
    const int armedAt = loudFrame;

    float loudest = 0.0f; // the largest peak of [armedAt, measuredUpTo)
    int measuredUpTo = armedAt;
    for (;;)
    {
        // The next loud frame followed by holdSamples quiet ones.
        for (;;)
        {
            if (holdSamples > last - 1 - loudFrame)
                return std::nullopt; // no room left for the hold
            const int probe = loudFrame + holdSamples;
            if (loud(probe))
            {
                loudFrame = probe;
                continue;
            }
            int k = probe - 1;
            while (k > loudFrame && !loud(k))
                --k;
            if (k == loudFrame)
                break;
            loudFrame = k;
        }

        for (int ch = 0; ch < channels; ++ch)
            loudest = std::max(loudest, largestMagnitude(data[ch], measuredUpTo, loudFrame + 1));
        measuredUpTo = loudFrame + 1;
        // Frames more than this many before the loud one are decayed below the threshold by then.
        int reach = 0;
        for (float envelope = loudest; envelope > threshold && reach <= loudFrame - armedAt; ++reach)
            envelope *= decay;
        float envelope = 0.0f;
        for (int k = std::max(armedAt, loudFrame - reach + 1); k <= loudFrame; ++k)
            envelope = std::max(envelope * decay, peakAt(k));

        int quiet = 0;
        int k = loudFrame + 1;
        for (; k < last; ++k)
        {
            const float peak = peakAt(k);
            envelope = std::max(envelope * decay, peak);
            if (envelope > threshold)
            {
                quiet = 0;
                if (peak > threshold)
                    break; // loud again: probe on from here
            }
            else if (++quiet >= holdSamples)
            {
                return k + 1;
            }
        }
        if (k == last)
            return std::nullopt;
        loudFrame = k;
    }
}

std::optional<int> TailDetector::followEnvelope(const float* const* data, int channels, int first, int last) const
{
    float envelope = 0.0f;
    bool armed = false;
    int quiet = 0;
    for (int k = first; k < last; ++k)
    {
        envelope = std::max(envelope * decay, framePeak(data, channels, k));
        if (envelope > threshold)
        {
            armed = true;
            quiet = 0;
        }
        else if (armed && ++quiet >= holdSamples)
        {
            return k + 1;
        }
    }
    return std::nullopt;
}
