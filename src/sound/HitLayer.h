#pragma once

#include <algorithm>
#include <array>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

// One hit's audio on one track, immutable once made. The frames up to where the
// fade-out begins are the track's own and are read from its buffer, which the layer
// keeps alive; only the frames the fade changes (or the whole hit, where it reaches
// outside the track) are held in a buffer of the layer's own. A whole faded copy of
// every hit would nearly double the memory of an imported sound.
class HitLayer
{
public:
    // Frames [offset, offset + length) of a buffer.
    struct Span
    {
        const juce::AudioBuffer<float>* audio = nullptr;
        int offset = 0;
        int length = 0;
    };

    // The whole hit in a buffer of its own.
    explicit HitLayer(juce::AudioBuffer<float> ownFrames);
    // sharedLength frames of source from sourceStart, then the frames of ownFrames, which
    // has the channel count of source. The range must lie inside source.
    HitLayer(std::shared_ptr<const juce::AudioBuffer<float>> source, int sourceStart, int sharedLength,
             juce::AudioBuffer<float> ownFrames);

    HitLayer(const HitLayer&) = delete;
    HitLayer& operator=(const HitLayer&) = delete;

    int getNumChannels() const { return own.getNumChannels(); }
    int getNumSamples() const { return sharedLength + own.getNumSamples(); }
    float getSample(int channel, int index) const;
    // The largest absolute value of frames [start, start + count) of a channel.
    float getMagnitude(int channel, int start, int count) const;
    // Copies frames [start, start + count) of a channel to destination.
    void copyTo(int channel, int start, int count, float* destination) const;
    // The frames of the layer own, not shared with its track.
    int ownLength() const { return own.getNumSamples(); }

    // The layer's frames in order: the shared ones, then its own. Either may be empty.
    std::array<Span, 2> spans() const { return {Span{source.get(), sourceStart, sharedLength}, ownSpan()}; }

    // Calls visit(span, position) for each non-empty part of frames [start, start + count),
    // position being where that part begins, counted from start.
    template <typename Visit> void visitFrames(int start, int count, Visit&& visit) const
    {
        int spanStart = 0;
        for (const auto& span : spans())
        {
            const int from = std::max(start, spanStart);
            const int to = std::min(start + count, spanStart + span.length);
            if (from < to)
                visit(Span{span.audio, span.offset + from - spanStart, to - from}, from - start);
            spanStart += span.length;
        }
    }

private:
    Span ownSpan() const { return {&own, 0, own.getNumSamples()}; }

    std::shared_ptr<const juce::AudioBuffer<float>> source;
    int sourceStart = 0;
    int sharedLength = 0;
    juce::AudioBuffer<float> own;
};

// The peak level of a layer in dB: -100 when it is silent, has no channels or no frames.
float peakDb(const HitLayer& layer);
