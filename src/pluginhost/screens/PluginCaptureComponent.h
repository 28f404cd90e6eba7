#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::pluginhost
{
// The single-sound capture screen. This stand-in says that capturing from a
// plug-in is not available yet; the screen arrives with the capture screens.
class PluginCaptureComponent : public juce::Component
{
public:
    PluginCaptureComponent();

    void paint(juce::Graphics& g) override;

    // True while a capture, an output detection or a hi-hat discovery runs.
    bool isBusy() const { return false; }
};
} // namespace kovani::pluginhost
