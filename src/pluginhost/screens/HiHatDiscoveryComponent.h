#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "pluginhost/screens/CaptureTable.h"

namespace kovani::pluginhost
{
// The panel that collects the note, controller and velocity of a hi-hat opening
// discovery and shows its status, progress and result. The owner runs the
// discovery and feeds the panel on the message thread.
class HiHatDiscoveryComponent : public juce::Component
{
public:
    HiHatDiscoveryComponent();
    ~HiHatDiscoveryComponent() override;

    void setDiscoveryRunning(bool running);
    void showProgress(std::uint64_t done, std::uint64_t total, const juce::String& phase);
    void showResult(const juce::String& text);
    // Applies pluginReady and the running state to the controls.
    void updateControls();

    bool isDiscoveryRunning() const { return discoveryRunning; }

    // The status line for a progress report.
    static juce::String progressText(std::uint64_t done, std::uint64_t total, const juce::String& phase, bool running);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;

    std::function<void(int note, int controller, int velocity)> onStartDiscovery;
    std::function<void()> onCancelDiscovery;

    capturetable::Caption titleCaption;
    capturetable::Caption noteCaption;
    juce::Slider noteSlider;
    capturetable::Caption controllerCaption;
    juce::Slider controllerSlider;
    capturetable::Caption velocityCaption;
    juce::Slider velocitySlider;
    juce::TextButton discoverButton;
    juce::Label statusLabel;
    juce::TextEditor resultsBox;
    juce::Label hintLabel;

    bool pluginReady = false;

private:
    void buttonClicked();
    void settingsChanged();
    void setStatus(const juce::String& text);
    void refreshEmptyResultsText();
    int layoutFields(int y, int innerWidth);

    juce::Rectangle<int> topSeparator;
    juce::Rectangle<int> bottomSeparator;
    bool discoveryRunning = false;
};
} // namespace kovani::pluginhost
