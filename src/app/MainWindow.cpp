/*
 * Builds the application's main window around a plain centred title, and passes a press of the
 * close button to the callback given at construction. The window neither hides nor deletes itself.
 */
#include "app/MainWindow.h"

namespace kovani::studio
{
namespace
{
class WelcomeComponent : public juce::Component
{
public:
    WelcomeComponent() { setSize(1200, 800); }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff1e1f22));
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        g.setFont(24.0f);
        g.drawText("Kovani Studio", getLocalBounds(), juce::Justification::centred);
    }
};
} // namespace

juce::String MainWindow::windowTitle()
{
    return juce::String("Kovani Studio (") + KOVANI_VERSION + ")";
}

MainWindow::MainWindow(std::function<void()> onCloseRequest)
    : juce::DocumentWindow(windowTitle(), juce::Colour(0xff1e1f22), juce::DocumentWindow::allButtons),
      closeRequested(std::move(onCloseRequest))
{
    setUsingNativeTitleBar(true);
    // The window takes ownership of the component and sizes itself to it, so the size must be set
    // before centreWithSize reads it.
    setContentOwned(new WelcomeComponent(), true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
}

void MainWindow::closeButtonPressed()
{
    if (closeRequested)
        closeRequested();
}
} // namespace kovani::studio
