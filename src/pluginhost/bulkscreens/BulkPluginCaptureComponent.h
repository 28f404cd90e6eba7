#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::pluginhost
{
// The kit capture screen. This stand-in says that capturing from a
// plug-in is not available yet; the screen arrives with the capture screens.
class BulkPluginCaptureComponent : public juce::Component
{
public:
    BulkPluginCaptureComponent();

    void paint(juce::Graphics& g) override;

    // True while a capture, an output detection, a plug-in load, the bulk runner or a hi-hat discovery is active.
    bool isBusy() const { return false; }
};
} // namespace kovani::pluginhost
