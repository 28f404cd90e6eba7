#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <span>
#include <vector>

namespace kovani::pluginhost
{
struct OutputBusDescription
{
    int busIndex = 0;
    juce::String name;
    bool enabled = false;
    bool enabledByDefault = false;
    juce::AudioChannelSet currentLayout;
    int currentChannelCount = 0;
    juce::AudioChannelSet lastEnabledLayout;
    int lastEnabledChannelCount = 0;
    juce::AudioChannelSet defaultLayout;
    int firstChannelIndex = -1;
};

// One plug-in output bus assigned to a device mixer input and track name.
struct OutputBusMapping
{
    int busIndex = 0;
    juce::String busIdentifier;
    juce::String pluginBusName;
    int sourceChannelCount = 0;
    bool enabled = false;
    bool explicitlyUnused = false;
    bool roundRobinReference = false;
    juce::String trackName;
    juce::String mixerInput;
    int channelMode = 0;  // 0 auto, 1 mono, 2 stereo
    int detectedMode = 0; // 0 none, 1 mono, 2 stereo
    std::optional<double> normalisedDifference;

    // Takes the chooser text: empty clears the input, a known identifier assigns it, anything else is ignored.
    void assignMixerInput(const juce::String& text);
};

struct PluginIdentity
{
    juce::String identifier;
    juce::String name;
    juce::String manufacturer;
    juce::String format;
    juce::String version;
    int uniqueId = 0;
};

// The identity as the JSON object that sampling reports and capture presets both store.
juce::var pluginIdentityObject(const PluginIdentity& identity);

struct PluginOutputMapping
{
    int schemaVersion = 1;
    juce::String presetName;
    PluginIdentity identity;
    std::vector<OutputBusMapping> outputs;
};

enum class OutputMappingField : int
{
    bus = 0,
    mixerInput = 1,
    trackName = 2,
    roundRobinReference = 3
};

struct OutputMappingProblem
{
    juce::String message;
    OutputMappingField field = OutputMappingField::bus;
    int busIndex = -1;
};

std::vector<OutputBusDescription> describeOutputBuses(const juce::AudioProcessor& processor);
PluginOutputMapping createDefaultOutputMapping(const juce::PluginDescription& description,
                                               const std::vector<OutputBusDescription>& buses);
void mergeStoredOutputMappings(const PluginOutputMapping& stored, PluginOutputMapping& current);
std::vector<OutputMappingProblem> validateOutputMapping(std::span<const OutputBusMapping> rows);
juce::String firstOutputMappingProblem(std::span<const OutputBusMapping> rows);

// The user application data folder / "kovani" / "kovanistudio" / "plugin-host"; not created here.
juce::File getPluginHostDataDirectory();
} // namespace kovani::pluginhost
