#include "pluginhost/bulkscreens/BulkPluginCaptureComponent.h"

#include "style/StyleDrawing.h"

namespace kovani::pluginhost
{
BulkPluginCaptureComponent::BulkPluginCaptureComponent() = default;

void BulkPluginCaptureComponent::paint(juce::Graphics& g)
{
    kovani::style::drawStandInScreen(g, getLocalBounds(),
                                     "Capturing a kit from a plug-in is not available in this version yet.");
}
} // namespace kovani::pluginhost
