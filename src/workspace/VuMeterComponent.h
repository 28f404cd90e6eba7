#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A small rounded level bar. It only draws: the owner sets level and repaints.
class VuMeterComponent : public juce::Component
{
public:
    explicit VuMeterComponent(bool vertical);

    void paint(juce::Graphics& g) override;

    // Colour of the bar for an unclamped level.
    static juce::Colour colourFor(float level);

    const bool vertical;
    float level = 0.0f;
};
