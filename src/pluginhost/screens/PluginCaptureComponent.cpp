#include "pluginhost/screens/PluginCaptureComponent.h"

#include "style/StyleDrawing.h"

namespace kovani::pluginhost
{
PluginCaptureComponent::PluginCaptureComponent(juce::AudioDeviceManager& devices, const juce::File& soundFile,
                                               std::shared_ptr<PluginCatalog> pluginCatalog,
                                               juce::PluginDescription plugin, CapturedCallback capturedCallback,
                                               std::function<void()> closeCallback)
    : onCaptured(std::move(capturedCallback)), onClose(std::move(closeCallback)), deviceManager(devices),
      sound(soundFile), catalog(std::move(pluginCatalog)), description(std::move(plugin))
{
    backButton.setComponentID("capture-back");
    backButton.setTarget("Sound");
    backButton.onClick = [this]
    {
        if (onClose != nullptr)
            onClose();
    };
    title.setText(description.name, juce::dontSendNotification);
    title.setFont(capturetable::titleFont());
    title.setJustificationType(juce::Justification::centred);
    caption.setText("Capture sound", juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(backButton);
    addAndMakeVisible(title);
    addAndMakeVisible(caption);
}

void PluginCaptureComponent::setReturnTarget(const juce::String& target)
{
    backButton.setTarget(target);
    resized();
}

void PluginCaptureComponent::paint(juce::Graphics& g)
{
    kovani::style::drawStandInScreen(g, getLocalBounds(),
                                     "Capturing a sound from a plug-in is not available in this version yet.");
}

void PluginCaptureComponent::resized()
{
    capturetable::layoutTitleRow(getWidth(), 52, backButton, title, caption);
}
} // namespace kovani::pluginhost
