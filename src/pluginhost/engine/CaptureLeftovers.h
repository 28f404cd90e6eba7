#pragma once

#include "platform/WorkEntries.h"
#include "sound/UnfinishedCapture.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

// What captures killed on the way leave behind, and how it is told from what the
// user keeps. A sweep works in a ".capture-tmp" folder that it holds locked until the
// folder is published. A capture folder that is published but not yet taken over by
// its sound or its kit (the single screen's "<sound>-plugin-capture", the bulk
// runner's sound folder in the kit) holds an unfinished-capture marker and stays
// locked by its owner until it is complete and about to be referenced by the sound or
// the kit, or the user has been told where it is; then the marker goes, before
// anything references it. A marked folder whose lock is free was left by a process
// that died before the hand-over.
namespace kovani::pluginhost
{
using ::unfinishedCaptureMarkerName;

// Writes the marker into the folder, in place: a kill while it is written leaves a
// begun marker, which marks the folder as well. Throws std::runtime_error.
void markCaptureUnfinished(const juce::File& folder);

// Creates a hidden reservation folder in the parent (".kovani-capture-new-" and 32 hex
// digits, platform::isCaptureReservationName), locked by lock and marked unfinished,
// for a capture folder to be moved to its name once complete. Throws
// std::runtime_error or std::filesystem::filesystem_error.
juce::File createCaptureReservation(const juce::File& parent, platform::WorkEntryLock& lock);

// Removes a capture folder this process made and holds locked by lock, through the
// lock's own descriptor, its marker last (platform/FolderRemoval.h), and releases the
// lock; a folder the lock no longer holds is removed by its path the same way. What
// stays is said in the log. Never throws.
void removeOwnCaptureFolder(const std::filesystem::path& folder, platform::WorkEntryLock& lock);

// Removes the marker: the folder is the sound's, the kit's or the user's from now on.
void markCaptureHandedOver(const juce::File& folder);

// Whether the folder holds the marker, or nothing but the temporary through which an
// earlier version wrote it (a capture killed while marking its folder).
bool isUnfinishedCapture(const std::filesystem::path& folder);
// The same for the folder open as folder.
bool isUnfinishedCaptureAt(int folder);

// Removes from the folder what killed captures left there and nobody holds: the
// folders reserved for a capture that never got their name and those whose removal was
// cut short (platform::isRemovalWorkName) when they carry the marker or are empty (a
// folder of such a name holding anything else is the user's), and the sweeps' working
// folders and the capture folders whose names pass the test when they carry the
// marker and no kit or sound project file directly in the folder, or in one of the
// referencing folders, references anything inside them (a file that cannot be read
// is taken to reference everything); those go to the desktop Trash, never unlinked, as
// a sound the clean-up did not read may use them. A reference is resolved as the kit or sound
// loader resolves it and the folders compared by identity, so that no spelling the
// loader accepts ("~/...", through a link) misses its folder. A marked folder such a
// file references was taken over before its capture could say so: it stays and its
// marker goes. Each removal and each marker taken off is logged. Stops before the next
// entry once keepGoing says no. Never throws.
void removeStaleCaptureWork(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& isCaptureFolderName,
                            const std::vector<std::filesystem::path>& referencingFolders = {},
                            const std::function<bool()>& keepGoing = {});

// The same for the folders a capture may use in a saved kit's folder, and nothing beyond
// them: the kit folder itself, where the kit capture makes its sound folders (any name,
// told by their marker), and the folders inside it of the sound projects that the kit
// files there name, with the kit files as referencing too. The sound files the kit names
// (any file an articulation names, whatever its name), wherever they lie, reference as
// well: a sound may use takes in a marked folder beside its own ("../Pad 2/capture/..."),
// which then stays and loses its marker; one of them that cannot be read, or is not there
// now (a drive that is away), keeps every marked folder. What goes, goes to the Trash. Never
// through a link nor into another file system, and no other folder is opened; what the
// kit and sound files name is looked up, and the named sound files read, only once a
// marked folder is to be decided on. Stops before the next entry once keepGoing says no.
void removeStaleCaptureWorkInKitFolder(const std::filesystem::path& kitFolder,
                                       const std::function<bool()>& keepGoing = {});

// The same for a draft: every marked capture that nobody holds or references goes to
// the Trash, in the draft folder, in the folders in it and in theirs
// (where the application makes a draft's sounds), whether the kit names the sound or not.
void removeStaleCaptureWorkInDraft(const std::filesystem::path& draftFolder,
                                   const std::function<bool()>& keepGoing = {});
} // namespace kovani::pluginhost
