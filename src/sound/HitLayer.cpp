/*
 * Presents a hit's frames as one run although they may lie in two buffers, the track's and the
 * layer's own. Reads go through visitFrames or spans, which give each part with its offset in its
 * buffer.
 */
#include "sound/HitLayer.h"

#include "sound/Levels.h"

#include <stdexcept>

HitLayer::HitLayer(juce::AudioBuffer<float> ownFrames) : own(std::move(ownFrames)) {}

HitLayer::HitLayer(std::shared_ptr<const juce::AudioBuffer<float>> sourceAudio, int start, int length,
                   juce::AudioBuffer<float> ownFrames)
    : source(std::move(sourceAudio)), sourceStart(start), sharedLength(length), own(std::move(ownFrames))
{
    // Checks the members, as the parameters have been moved from. Subtracting length, known not to
    // be negative by then, avoids the overflow start + length could have.
    if (source == nullptr || source->hasBeenCleared() || source->getNumChannels() != own.getNumChannels() ||
        start < 0 || length < 0 || start > source->getNumSamples() - length)
        throw std::logic_error("A hit layer may share only frames its track holds");
}

// An index outside the layer visits no span and gives 0.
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
                    // With 100 shared frames, a request for 20 from 90 on copies 10 to destination
                    // and 10 to destination + 10.
                    juce::FloatVectorOperations::copy(destination + position,
                                                      span.audio->getReadPointer(channel, span.offset), span.length);
                });
}

float peakDb(const HitLayer& layer)
{
    // The loudest of its parts: decibels keep the order of peaks.
    float db = -100.0f; // the floor of a silent part
    // A layer without a source has an empty first span with null audio, skipped here.
    for (const auto& span : layer.spans())
        if (span.length > 0 && span.audio != nullptr)
            db = std::max(db, peakDb(*span.audio, span.offset, span.offset + span.length));
    return db;
}
