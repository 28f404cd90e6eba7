#pragma once

#include "pluginhost/engine/AutomaticPluginSampler.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace kovani::pluginhost
{
// The last check before a finished sweep becomes a sound: the whole velocity
// range in order, every capture retained or removed as a duplicate exactly
// once, and every output holding the same retained takes as existing files.
// Never throws for bad data; the failure text names the first broken rule.
juce::Result validateSamplingResult(const AutomaticSamplingResult& result, int highestVelocity, int lowestVelocity);

// Marks each index of a strictly ascending list in `marked`; false at the first
// index that is out of order, outside 0..captureCount-1 or already marked.
bool markCaptureIndices(std::size_t captureCount, std::vector<bool>& marked, const std::vector<int>& indices);
} // namespace kovani::pluginhost
