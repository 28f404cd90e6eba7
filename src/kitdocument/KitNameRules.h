#pragma once

#include <juce_core/juce_core.h>

namespace kovani::studio
{
// Judges a kit name for a parent folder: failed with the first problem as a
// sentence for the user, or ok. Reads the file system, changes nothing.
juce::Result validateKitName(const juce::String& name, const juce::File& parentFolder);

// The parent folder proposed for a new kit: the remembered folder, or the folder that
// holds it when it is a kit's own folder (it holds a kit file), which opening a kit
// remembers; a new kit then lands beside that kit, not inside it.
juce::File proposedKitParentFolder(const juce::File& remembered);
} // namespace kovani::studio
