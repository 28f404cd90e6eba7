#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "style/StudioControls.h"
#include "style/StudioPalette.h"

namespace kovani::pluginhost
{
BulkPluginCaptureComponent::BulkPluginCaptureComponent() = default;

void BulkPluginCaptureComponent::paint(juce::Graphics& g)
{
    g.fillAll(StudioPalette::windowBackground);
    g.setColour(StudioPalette::textMuted);
    g.setFont(StudioControls::monoFont(16.0f));
    g.drawText("Capturing a kit from a plug-in is not available in this version yet.", getLocalBounds().reduced(20),
               juce::Justification::centred);
}
} // namespace kovani::pluginhost
