#pragma once

#include <juce_core/juce_core.h>

#include "pluginhost/engine/AutomaticPluginSampler.h"

namespace kovani::pluginhost
{
// The text that tells the user which takes of an imported sweep were
// near-duplicates: the count, then up to 8 groups of up to 10 velocities each.
juce::String describeCaptureDuplicates(const AutomaticSamplingResult& result);

// What the user reads once a sweep is in the sound: the duplicates and, when some
// takes were clipped, how many.
juce::String describeImportedCapture(const AutomaticSamplingResult& result);
} // namespace kovani::pluginhost
