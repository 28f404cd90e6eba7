#pragma once

#include <vector>

#include <juce_core/juce_core.h>

namespace kovani::pluginhost
{
// The trigger names the drum module knows, offered wherever a mapping is chosen.
// Always the same object; built on first use.
const std::vector<juce::String>& deviceTriggerNames();
} // namespace kovani::pluginhost
