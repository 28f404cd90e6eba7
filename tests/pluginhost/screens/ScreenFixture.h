#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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

// The centre of the component in its own coordinates.
juce::Point<int> centreOf(const juce::Component& component);
// A left click in the middle of the component.
void clickCentre(juce::Component& component);
// The showing desktop window whose name is the text, or null.
juce::Component* findDesktopWindow(const juce::String& name);
} // namespace kovani::test
