#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "pluginhost/engine/AutomaticPluginSampler.h"
#include "pluginhost/engine/PluginCatalog.h"
#include "pluginhost/screens/CaptureTable.h"

namespace kovani::pluginhost
{
// The single-sound capture screen. This stand-in takes what the main window
// hands a capture screen and offers its way back; loading the plug-in, mapping
// its outputs and the velocity sweep arrive with the capture screen itself.
class PluginCaptureComponent : public juce::Component
{
public:
    using CapturedCallback = std::function<void(const juce::File&, AutomaticSamplingResult)>;

    PluginCaptureComponent(juce::AudioDeviceManager& deviceManager, const juce::File& sound,
                           std::shared_ptr<PluginCatalog> catalog, juce::PluginDescription description,
                           CapturedCallback onCaptured, std::function<void()> onClose);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Names the place the back button returns to.
    void setReturnTarget(const juce::String& target);

    // True while a plug-in load, a sweep or an output detection runs.
    bool isBusy() const { return loadingPlugin || sweepRunning || probeRunning; }

    const juce::File& getSound() const { return sound; }
    const juce::PluginDescription& getDescription() const { return description; }

    // The main window's callbacks: a finished sweep, and the way back.
    CapturedCallback onCaptured;
    std::function<void()> onClose;

    bool loadingPlugin = false;
    bool sweepRunning = false;
    bool probeRunning = false;

private:
    juce::AudioDeviceManager& deviceManager;
    juce::File sound;
    std::shared_ptr<PluginCatalog> catalog;
    juce::PluginDescription description;
    capturetable::BackButton backButton;
    juce::Label title;
    capturetable::Caption caption;
};
} // namespace kovani::pluginhost
