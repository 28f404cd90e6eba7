#pragma once

// The kit both kit capture benchmarks capture from the test instrument: Main on
// "kick-in" as the round-robin reference, Mono on "snare-top-dyn", the other buses
// unused, and 16 rows on notes 36 to 51 with short notes and tails. Each benchmark
// sets the rest of its settings itself.
#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/engine/OutputBusMapping.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kovani::bench
{
inline pluginhost::BulkCaptureConfiguration sixteenRowKit(const juce::AudioPluginInstance& plugin)
{
    juce::PluginDescription description;
    plugin.fillInPluginDescription(description);
    auto configuration =
        pluginhost::createDefaultBulkCaptureConfiguration(description, pluginhost::describeOutputBuses(plugin));
    auto& outputs = configuration.mapping.outputs;
    outputs[0].assignMixerInput("kick-in");
    outputs[0].roundRobinReference = true;
    outputs[1].assignMixerInput("snare-top-dyn");
    for (std::size_t i = 2; i < outputs.size(); ++i)
        outputs[i].explicitlyUnused = true;
    configuration.settings.noteLengthSeconds = 0.05;
    configuration.settings.minimumTailCaptureSeconds = 0.05;
    for (int row = 0; row < 16; ++row)
    {
        pluginhost::BulkCaptureInstrument instrument;
        instrument.name = "Sound " + juce::String(row + 1);
        instrument.midiNote = 36 + row;
        configuration.instruments.push_back(instrument);
    }
    return configuration;
}
} // namespace kovani::bench
