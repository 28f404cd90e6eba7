#include "pluginhost/screens/PluginCaptureComponent.h"

#include "style/StyleDrawing.h"

namespace kovani::pluginhost
{
PluginCaptureComponent::PluginCaptureComponent() = default;

void PluginCaptureComponent::paint(juce::Graphics& g)
{
    kovani::style::drawStandInScreen(g, getLocalBounds(),
                                     "Capturing a sound from a plug-in is not available in this version yet.");
}
} // namespace kovani::pluginhost
