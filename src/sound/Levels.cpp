/*
 * Measures a range of frames over all channels of a buffer as a peak or RMS level in dB. Both
 * results are held at or above floorDb, which also stands for silence and empty ranges.
 */
#include "sound/Levels.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float floorDb = -100.0f;
} // namespace

float peakDb(const juce::AudioBuffer<float>& audio, int start, int end)
{
    if (audio.getNumChannels() == 0 || audio.hasBeenCleared() || end <= start)
        return floorDb;
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max(peak, audio.getMagnitude(ch, start, end - start));
    // Keeps zero away from the logarithm. A peak of 0.5 gives about -6.02 dB.
    if (peak <= 0.0f)
        return floorDb;
    return std::max(floorDb, 20.0f * std::log10(peak));
}

float rmsDb(const juce::AudioBuffer<float>& audio, int start, int count)
{
    const int channels = audio.getNumChannels();
    if (channels == 0 || count <= 0)
        return floorDb;
    double sum = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = audio.getReadPointer(ch, start);
        for (int i = 0; i < count; ++i)
            sum += static_cast<double>(data[i]) * data[i];
    }
    // This is a mean of squares, so 10 * log10 gives the RMS level without a square root: a
    // constant 0.5 has mean 0.25, about -6.02 dB.
    const double mean = sum / (static_cast<double>(channels) * count);
    // The negated test sends a NaN mean to the floor too.
    if (!(mean > 0.0))
        return floorDb;
    return std::max(floorDb, static_cast<float>(10.0 * std::log10(mean)));
}
