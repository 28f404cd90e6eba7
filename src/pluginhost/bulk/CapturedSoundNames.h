#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kovani::pluginhost
{
// A file-system safe name of at most 180 UTF-8 bytes with the suffix, which is
// kept whole; reserved device names get a leading underscore.
juce::String sanitiseCapturedSoundName(const juce::String& name, const juce::String& suffix);

// One name per row, unique among the rows and against the kit's sounds, ignoring
// case. Throws std::runtime_error when no free name is found.
std::vector<juce::String> assignCapturedSoundNames(const std::vector<BulkCaptureInstrument>& rows,
                                                   const juce::StringArray& existingSoundNames);
} // namespace kovani::pluginhost
