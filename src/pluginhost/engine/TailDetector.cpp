/*
 * Scans a clamped sample range for the end of a sound, following the loudest channel with a
 * decaying envelope.
 */
#include "pluginhost/engine/TailDetector.h"

#include <cmath>

namespace kovani::pluginhost
{
std::optional<int> TailDetector::findEnd(const juce::AudioBuffer<float>& buffer, int startSample, int endSample) const
{
    const int length = buffer.getNumSamples();
    const int start = juce::jlimit(0, length, startSample);
    const int end = juce::jlimit(start, length, endSample);
    const bool silent = buffer.hasBeenCleared();
    float envelope = 0.0f;
    bool wasAbove = false;
    int quiet = 0;
    for (int t = start; t < end; ++t)
    {
        float peak = 0.0f;
        if (!silent)
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                peak = std::max(peak, std::abs(buffer.getReadPointer(channel)[t]));
        envelope = std::max(envelope * decay, peak);
        if (envelope > threshold)
        {
            // Quiet samples count only after the envelope has been above the threshold, so leading
            // silence never ends the search. With holdSamples 3 and the envelope low from sample
            // 10 on, the result is 13.
            wasAbove = true;
            quiet = 0;
        }
        else if (wasAbove && ++quiet >= holdSamples)
            return t + 1;
    }
    return std::nullopt;
}
} // namespace kovani::pluginhost
