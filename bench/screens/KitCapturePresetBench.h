#pragma once

#include <juce_core/juce_core.h>

// Kit capture screen preset figures in a scratch folder of the caller's.
void benchKitCapturePresets(const juce::File& folder);
