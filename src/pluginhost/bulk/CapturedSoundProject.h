#pragma once

#include "pluginhost/engine/AutomaticPluginSampler.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace kovani::pluginhost
{
// Builds the sound project of a validated sweep in the sound's folder (the project
// file's parent): one individual-WAV track per output with the takes in round-robin
// order, cleaned up, and publishes it without replacing any file. Returns the
// positions, in the outputs' file lists, of the takes the sound keeps. Throws with
// the sound model's text, or "Bulk plug-in capture was cancelled".
std::vector<std::size_t> writeCapturedSoundProject(const AutomaticSamplingResult& result, const juce::File& soundFile,
                                                   const juce::String& soundName,
                                                   const std::function<bool()>& isCancelled);
} // namespace kovani::pluginhost
