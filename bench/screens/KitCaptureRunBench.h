#pragma once

#include <juce_core/juce_core.h>

// A kit capture run from the kit capture screen against the runner alone, in a scratch folder of the caller's.
void benchKitCaptureRun(const juce::File& folder);
