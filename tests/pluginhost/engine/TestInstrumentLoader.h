#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kovani::test
{
// Loads the built test instrument VST3 through the plug-in format manager,
// the way a user's plug-in is loaded. Switches go through the environment
// (see TestInstrumentSwitches). Fails the calling test on error.
std::unique_ptr<juce::AudioPluginInstance> loadTestInstrumentVst3(const juce::String& switches = {},
                                                                  double sampleRate = 48000.0, int blockSize = 512,
                                                                  juce::String* error = nullptr);

juce::PluginDescription testInstrumentDescription();
} // namespace kovani::test
