/*
 * Declares the main window, which leaves the decision to close to a callback supplied by its
 * owner.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::studio
{
// The application's one window.
class MainWindow : public juce::DocumentWindow
{
public:
    static juce::String windowTitle();

    explicit MainWindow(std::function<void()> onCloseRequest);

    void closeButtonPressed() override;

private:
    std::function<void()> closeRequested;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
} // namespace kovani::studio
