#pragma once

#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kovani::pluginhost
{
// A store on these directories; throws std::invalid_argument when the user
// directory is empty, a file system root, or inside or equal to a factory directory.
BulkCapturePresetStore makeBulkCapturePresetStore(juce::File userDirectory, std::vector<juce::File> factoryDirectories);

// "Resources/BulkCapturePresets" beside the folder of the running executable.
juce::File factoryBulkCapturePresetDirectory();
} // namespace kovani::pluginhost
