#pragma once

#include <filesystem>
#include <optional>

#include "pluginhost/bulk/BulkCaptureConfiguration.h"

namespace kovani::test
{
// A path of a test's temporary folder as the file the store's interface takes.
inline juce::File fileAt(const std::filesystem::path& path)
{
    return juce::File(juce::String(path.string()));
}

// One row of the instrument table.
inline pluginhost::BulkCaptureInstrument row(const juce::String& name, int note, std::optional<int> cc = {},
                                             const juce::String& articulation = {}, const juce::String& group = {},
                                             const juce::String& groupName = {})
{
    pluginhost::BulkCaptureInstrument r;
    r.name = name;
    r.midiNote = note;
    r.controllerValue = cc;
    r.articulation = articulation;
    r.mappingGroup = group;
    r.mappingGroupName = groupName;
    return r;
}

// A configuration that passes the strict check: one stereo bus on a mixer input, one row.
inline pluginhost::BulkCaptureConfiguration validConfiguration()
{
    pluginhost::BulkCaptureConfiguration configuration;
    configuration.name = "Studio kit";
    configuration.mapping.presetName = "Drums";
    configuration.mapping.identity = {"VST3-Drums-1", "Drums", "Maker", "VST3", "1.0", 7};
    pluginhost::OutputBusMapping bus;
    bus.busIndex = 0;
    bus.busIdentifier = "output-bus:0";
    bus.pluginBusName = "Main";
    bus.sourceChannelCount = 2;
    bus.enabled = true;
    bus.roundRobinReference = true;
    bus.trackName = "Main";
    bus.mixerInput = "kick-in";
    configuration.mapping.outputs.push_back(bus);
    pluginhost::BulkCaptureInstrument row;
    row.name = "Kick";
    row.midiNote = 36;
    configuration.instruments.push_back(row);
    return configuration;
}
} // namespace kovani::test
