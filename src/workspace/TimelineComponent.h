#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "workspace/WaveformListener.h"

// The time ruler above the waveform rows. It has no input of its own: it follows
// the visible range the rows broadcast.
class TimelineComponent : public juce::Component, public WaveformListener
{
public:
    TimelineComponent();

    void visibleRangeChanged(double startSeconds, double lengthSeconds, double totalSeconds, double rate) override;
    void paint(juce::Graphics& g) override;

    double visibleStartSeconds = 0.0;
    double visibleLengthSeconds = 1.0;
    double totalLengthSeconds = 0.0;
    double sampleRate = 0.0;
};

namespace timeline
{
struct Steps
{
    long long major = 1; // samples between labelled ticks
    long long minor = 1;
};

// Major ticks at least 80 pixels apart, minor ticks every fifth of them.
Steps tickSteps(double pixelsPerSecond, double sampleRate);
// The label of the tick at sample n for a major step of stepSamples.
juce::String tickLabel(long long n, long long stepSamples, double sampleRate);
} // namespace timeline
