#include "sound/HitLayer.h"

#include <cmath>
#include <stdexcept>

HitLayer::HitLayer(juce::AudioBuffer<float> ownFrames) : own(std::move(ownFrames)) {}

HitLayer::HitLayer(std::shared_ptr<const juce::AudioBuffer<float>> sourceAudio, int start, int length,
                   juce::AudioBuffer<float> ownFrames)
    : source(std::move(sourceAudio)), sourceStart(start), sharedLength(length), own(std::move(ownFrames))
{
    if (source == nullptr || source->hasBeenCleared() || source->getNumChannels() != own.getNumChannels() ||
        start < 0 || length < 0 || start > source->getNumSamples() - length)
        throw std::logic_error("A hit layer may share only frames its track holds");
}

float HitLayer::getSample(int channel, int index) const
{
    float value = 0.0f;
    copyTo(channel, index, 1, &value);
    return value;
}

float HitLayer::getMagnitude(int channel, int start, int count) const
{
    float peak = 0.0f;
    visitFrames(start, count,
                [&](const Span& span, int)
                {
                    if (!span.audio->hasBeenCleared())
                        peak = std::max(peak, span.audio->getMagnitude(channel, span.offset, span.length));
                });
    return peak;
}

void HitLayer::copyTo(int channel, int start, int count, float* destination) const
{
    visitFrames(start, count,
                [&](const Span& span, int position)
                {
                    juce::FloatVectorOperations::copy(destination + position,
                                                      span.audio->getReadPointer(channel, span.offset), span.length);
                });
}

float peakDb(const HitLayer& layer)
{
    float peak = 0.0f;
    for (int ch = 0; ch < layer.getNumChannels(); ++ch)
        peak = std::max(peak, layer.getMagnitude(ch, 0, layer.getNumSamples()));
    if (peak <= 0.0f)
        return -100.0f;
    return std::max(-100.0f, 20.0f * std::log10(peak));
}
