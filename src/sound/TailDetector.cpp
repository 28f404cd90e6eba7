#include "sound/TailDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>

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

std::optional<int> TailDetector::findEnd(const juce::AudioBuffer<float>& buffer, int start, int end) const
{
    const int total = buffer.getNumSamples();
    const int first = std::clamp(start, 0, total);
    const int last = std::max(first, std::min(end, total));
    if (first >= last)
        return std::nullopt;

    const int channels = buffer.getNumChannels();
    const float* const* data = buffer.getArrayOfReadPointers();
    float envelope = 0.0f;
    bool armed = false;
    int quiet = 0;
    for (int k = first; k < last; ++k)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            peak = std::max(peak, std::abs(data[ch][k]));
        envelope = std::max(envelope * decay, peak);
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
