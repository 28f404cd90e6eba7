#pragma once

#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/OutputBusMapping.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace kovani::pluginhost
{
// One sound of a bulk capture: the note (and controller value) played and the
// pad and articulation that receive the sound.
struct BulkCaptureInstrument
{
    bool enabled = true;
    juce::String name;
    int midiNote = 36;
    std::optional<int> controllerValue;
    juce::String articulation;
    juce::String mappingGroup;
    juce::String mappingGroupName;

    bool operator==(const BulkCaptureInstrument&) const = default;
};

// A whole kit to capture from one instrument plug-in.
struct BulkCaptureConfiguration
{
    juce::String name;
    PluginOutputMapping mapping;
    AutomaticSamplingSettings settings;
    std::vector<BulkCaptureInstrument> instruments;
    int controllerStepSize = 10;
};

BulkCaptureConfiguration createDefaultBulkCaptureConfiguration(const juce::PluginDescription& description,
                                                               const std::vector<OutputBusDescription>& buses);

// Every bus row gets a track name: its own trimmed, else the trimmed bus name, else "Output n".
PluginOutputMapping normaliseOutputTrackNames(PluginOutputMapping mapping);

// The first problem as a sentence, empty when the configuration can be captured.
// Lenient checking passes over the table-wide and controller-range issues of the
// instrument table and the capture-readiness of the mapping.
juce::String validateBulkCaptureConfiguration(const BulkCaptureConfiguration& configuration, bool strict);
} // namespace kovani::pluginhost
