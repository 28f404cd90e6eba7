#pragma once

#include <juce_core/juce_core.h>

namespace kovani::studio
{
// Judges a kit name for a parent folder: failed with the first problem as a
// sentence for the user, or ok. Reads the file system, changes nothing.
juce::Result validateKitName(const juce::String& name, const juce::File& parentFolder);
} // namespace kovani::studio
