#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "style/MyLookAndFeel.h"

namespace kovani::test
{
// A component shown in a window of its own on the desktop, drawn with the app's
// look-and-feel and embedded typeface.
class ShownComponent
{
public:
    ShownComponent(juce::Component& content, int width, int height);
    ~ShownComponent();

    juce::DocumentWindow& window() { return *documentWindow; }

private:
    MyLookAndFeel lookAndFeel;
    std::unique_ptr<juce::DocumentWindow> documentWindow;
};

// A transparent child that notes how its parent looked the first time it was
// painted: a text the test chooses and a picture. Added before the parent is shown.
class FirstPaintWitness : public juce::Component
{
public:
    FirstPaintWitness(juce::Component& parent, std::function<juce::String()> describeParent);

    void paint(juce::Graphics& g) override;
    bool hasSeenPaint() const { return seenPaint; }

    juce::String seen;
    juce::Image picture;

private:
    std::function<juce::String()> describe;
    bool seenPaint = false;
};

// The centre of the component in its own coordinates.
juce::Point<int> centreOf(const juce::Component& component);
// A left click in the middle of the component.
void clickCentre(juce::Component& component);
// The showing desktop window whose name is the text, or null.
juce::Component* findDesktopWindow(const juce::String& name);
} // namespace kovani::test
