#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Drawing steps that the application and the workspace look-and-feels share.
namespace kovani::style
{
// The text in capitals by the Unicode case tables ("Snäre" gives "SNÄRE"), whatever
// the process locale; juce::String::toUpperCase follows the C locale and changes
// only ASCII letters.
juce::String upperCase(const juce::String& text);

// The rectangle (0.5, 0.5, w - 1, h - 1), never negative: a 1-pixel outline on it
// lands on whole pixels.
juce::Rectangle<float> outlineBox(int width, int height);

// Focus on the component or one of its children.
bool isFocused(const juce::Component& component);

// A component property that counts when its value converts to true.
bool hasTrueProperty(const juce::Component& component, const juce::Identifier& name);

void drawScrollbar(juce::Graphics& g, int x, int y, int width, int height, bool vertical, int thumbStart, int thumbSize,
                   bool mouseOver, bool mouseDown);

void drawComboBox(juce::Graphics& g, int width, int height, juce::ComboBox& box);

void positionComboBoxText(juce::ComboBox& box, juce::Label& label, const juce::Font& font);
// Where a combo box of that size draws its text, as positionComboBoxText places it.
juce::Rectangle<int> comboBoxTextArea(int width, int height);

// A label with a visible background: a rounded box, the text, an outline.
void drawFilledLabel(juce::LookAndFeel& lookAndFeel, juce::Graphics& g, juce::Label& label);

// The horizontal linear slider: groove, then the thumb of StudioControls::drawSliderThumb.
void drawHorizontalSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          juce::Slider& slider);

// A screen that is not in this version yet: the window background and one
// muted, centred message.
void drawStandInScreen(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& message);
} // namespace kovani::style
