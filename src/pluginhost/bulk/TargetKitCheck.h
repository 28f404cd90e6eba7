#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kovani::pluginhost
{
// Reads the kit a bulk capture will add to and refuses what the kit cannot take
// or the device cannot export: a row matching two kit instruments, a shared
// controller group poured into a mapping whose earlier values are unknown, a final
// controller range too narrow to split, a mapping owned by two instruments, and too
// many controller-group sounds. Returns the sound names the kit already uses (file
// names and the names inside the sound projects). Throws std::runtime_error with the
// sentence to show; only enabled rows count.
juce::StringArray checkBulkCaptureTargetKit(const juce::File& kitFile, const std::vector<BulkCaptureInstrument>& rows);

// The most sounds the device takes in controller groups, over the whole kit.
inline constexpr int maxControllerGroupSounds = 16;
} // namespace kovani::pluginhost
