#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The 12-stop colour scale of hit velocities; velocities outside 1..127 take the
// nearest end.
juce::Colour velocityColour(int velocity);

// The band above a workspace panel: raised background, bottom border line and
// the title in upper case.
void drawPanelTitle(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);

// Where drawPanelTitle puts the title text inside area.
juce::Rectangle<int> panelTitleTextArea(juce::Rectangle<int> area);

// The font drawPanelTitle writes with.
juce::Font panelTitleFont();
