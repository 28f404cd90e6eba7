/*
 * Draws a level bar in layers: background, an outline when there is room, and a fill whose length
 * and colour come from level. The component starts hidden and lets mouse clicks through, so its
 * owner must show it.
 */
#include "workspace/VuMeterComponent.h"

#include <algorithm>

#include "style/StudioPalette.h"

VuMeterComponent::VuMeterComponent(bool isVertical) : vertical(isVertical)
{
    setInterceptsMouseClicks(false, false);
    setVisible(false);
}

juce::Colour VuMeterComponent::colourFor(float value)
{
    if (value > 0.82f)
        return StudioPalette::danger;
    if (value > 0.58f)
        return StudioPalette::warning;
    return StudioPalette::success;
}

void VuMeterComponent::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    const float corner = std::min(std::min(w, h) / 3.0f, 4.0f);
    g.setColour(StudioPalette::inputBackground);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, corner);
    if (std::min(w, h) >= 6.0f)
    {
        g.setColour(StudioPalette::trackBackground);
        g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), corner, 1.0f);
    }
    // Keeps the square-cornered fill inside the rounded shape.
    juce::Path clip;
    clip.addRoundedRectangle(0.0f, 0.0f, w, h, corner);
    g.reduceClipRegion(clip);
    // The colour uses the raw level, the length the clamped one: 1.3 is danger at full length. A
    // vertical bar grows from the bottom, so 0.25 of 40 pixels starts at y 30.
    g.setColour(colourFor(level));
    const float f = std::clamp(level, 0.0f, 1.0f);
    if (vertical)
        g.fillRect(0.0f, h - f * h, w, std::max(f * h, 0.0f));
    else
        g.fillRect(0.0f, 0.0f, std::max(f * w, 0.0f), h);
}
