#pragma once

#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// The read-only list of every keyboard command and mouse gesture.
class ShortcutsComponent : public juce::Component, public juce::ListBoxModel
{
public:
    ShortcutsComponent();
    ~ShortcutsComponent() override;

    void resized() override;
    int getNumRows() override;
    void paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;

    // Opens a new shortcuts window; it deletes itself when closed.
    static juce::DialogWindow* showWindow();

    juce::ListBox listBox;
    std::vector<std::pair<juce::String, juce::String>> rows;
};
