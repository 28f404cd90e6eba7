#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A popup-menu row that names a mouse gesture on the right of its label.
class GestureHintRow : public juce::PopupMenu::CustomComponent
{
public:
    GestureHintRow(juce::String label, juce::String gesture);

    void paint(juce::Graphics& g) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

    const juce::String label;
    const juce::String gesture;
};
