#pragma once

#include "platform/WorkEntries.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>
#include <string_view>

// What captures killed on the way leave behind, and how it is told from what the
// user keeps. A sweep works in a ".capture-tmp" folder that it holds locked until the
// folder is published. A capture folder that is published but not yet taken over by
// its sound or its kit (the single screen's "<sound>-plugin-capture", the bulk
// runner's sound folder in the kit) holds an unfinished-capture marker and stays
// locked by its owner until the sound or the kit references it, or the user has
// been told where it is; then the marker goes. A marked folder whose lock is free
// was left by a process that died before the hand-over.
namespace kovani::pluginhost
{
using platform::unfinishedCaptureMarkerName;

// Writes the marker into the folder. Throws std::runtime_error.
void markCaptureUnfinished(const juce::File& folder);

// Removes the marker: the folder is the sound's, the kit's or the user's from now on.
void markCaptureHandedOver(const juce::File& folder);

// Whether the folder holds the marker.
bool isUnfinishedCapture(const std::filesystem::path& folder);

// Removes from the folder what killed captures left there and nobody holds: the sweeps'
// working folders, and the marked folders whose names pass the test unless a kit or
// sound project file directly in the folder references anything inside them (a file
// that cannot be read is taken to reference everything). Never throws.
void removeStaleCaptureWork(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& isCaptureFolderName);

// The same for every folder that a capture may use in a draft kit: the draft folder
// and each folder directly in it.
void removeStaleCaptureWorkInKitFolder(const std::filesystem::path& kitFolder);
} // namespace kovani::pluginhost
