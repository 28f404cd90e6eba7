#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small widgets, fonts and layout rules that give the capture screens one look.
namespace kovani::pluginhost::capturetable
{
// A label drawn in upper case with the caption font and its own colour.
class Caption : public juce::Label
{
public:
    Caption();

    void paint(juce::Graphics& g) override;

    juce::Colour captionColour{0xffc9cdd4};
};

// The return button at the top left corner of a capture screen.
class BackButton : public juce::TextButton
{
public:
    BackButton();

    // Text "← target", tooltip "Return to target".
    void setTarget(const juce::String& target);

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

juce::Font titleFont();
juce::Font captionFont();
juce::Font controlFont();
juce::Font valueFont();

// The width of one unbroken line of the text laid out in the font.
float textWidth(const juce::Font& font, const juce::String& text);

// Whether text drawn fitted into that width stays on one line, squeezed no narrower
// than the scale; otherwise it breaks onto more lines where the height allows.
bool fitsOnOneLine(const juce::Font& font, const juce::String& text, float width, float minimumScale);

// The height the label needs to show its whole text wrapped at that width.
int wrappedLabelHeight(const juce::Label& label, int width, int minimumHeight);

// Places the back button, the title and the caption of a screen's title row,
// the title centred between two equal side zones.
void layoutTitleRow(int rowWidth, int rowHeight, BackButton& back, juce::Component& title, juce::Label& caption);

// The colour with its alpha multiplied by the factor.
juce::Colour scaledAlpha(juce::Colour colour, float factor);
} // namespace kovani::pluginhost::capturetable
