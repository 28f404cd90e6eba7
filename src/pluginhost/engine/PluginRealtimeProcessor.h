#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace kovani::pluginhost
{
struct OutputBusLevel
{
    int busIndex = 0;
    float peak = 0.0f;
    std::optional<double> stereoDifference;
};

// The live processor of the hosted plug-in: runs it in the device callback,
// meters each output bus and notices note-ons the plug-in plays by itself.
// prepare, stop and process belong to the session; the rest may be called
// from the message thread while the device runs.
class PluginRealtimeProcessor
{
public:
    explicit PluginRealtimeProcessor(juce::AudioPluginInstance& plugin);
    ~PluginRealtimeProcessor();

    PluginRealtimeProcessor(const PluginRealtimeProcessor&) = delete;
    PluginRealtimeProcessor& operator=(const PluginRealtimeProcessor&) = delete;

    void addMidiMessage(const juce::MidiMessage& message);
    std::vector<OutputBusLevel> takeOutputLevels();
    int takeEditorNote();
    bool isPrepared() const;

    void prepare(double sampleRate, int blockSize);
    void process(float* const* outputs, int outputCount, int numSamples,
                 const juce::AudioIODeviceCallbackContext& context);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace kovani::pluginhost
