#pragma once

#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include <juce_core/juce_core.h>

#include <chrono>

namespace kovani::pluginhost
{
// The remembered external profiles, ".external-profiles" in the user preset
// directory, are shared by every running instance: each read-change-write holds an
// inter-process lock on ".external-profiles.lock" beside it.
inline constexpr const char* profileListName = ".external-profiles";
inline constexpr const char* profileListLockName = ".external-profiles.lock";
// A list this version cannot read is moved to this name (numbered when taken)
// before a new list is written, so its paths are not lost.
inline constexpr const char* keptProfileListName = ".external-profiles.kept";

// A file that is neither a user preset nor in a factory directory: a profile to remember.
bool isExternalProfile(const BulkCapturePresetStore& store, const juce::File& profile);

// Adds the external profile to the remembered list unless it is there already or
// lies directly in the user directory. Returns an empty text, or the sentence, beginning with a
// space, that the caller appends to its status message. Waits at most `wait` for
// another instance that holds the list.
juce::String rememberProfileInList(const BulkCapturePresetStore& store, const juce::File& profile,
                                   std::chrono::milliseconds wait = std::chrono::seconds(2));
} // namespace kovani::pluginhost
