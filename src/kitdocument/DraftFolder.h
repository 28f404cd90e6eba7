#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/FileLock.h"

// Unsaved new kits live in folders that the application manages below
// "<application data folder>/drafts", each proven by a marker file.
namespace kitdocument
{
inline constexpr const char* draftKitFileName = "Untitled Kit.k-studio-kit";
inline constexpr const char* draftMarkerFileName = ".kovani-draft.json";

// "<application data folder, absolute and normal>/drafts".
std::filesystem::path draftRoot(const std::filesystem::path& applicationDataFolder);

// Whether the kit file belongs to a well-formed draft folder. Throws the reading
// errors of readJsonFile for a marker that cannot be read or is not a JSON object.
bool readDraftMarker(const std::filesystem::path& kitFile);

// Whether the kit file lies in a managed draft folder of this application data
// folder. Never throws.
bool isManagedDraftFolder(const std::filesystem::path& kitFile, const std::filesystem::path& applicationDataFolder);

// Deletes the draft folder holding the kit file: renamed to the discarded name first,
// then removed through its descriptor, never into a folder mounted inside it. Throws
// std::runtime_error for a folder that is not a managed draft, and with a sentence
// naming the folder, or what stayed in it, when renaming or removing fails.
void discardDraftFolder(const std::filesystem::path& kitFile, const std::filesystem::path& applicationDataFolder);

// A draft folder being discarded: this prefix and the draft's id, in the draft root.
inline constexpr const char* discardedDraftPrefix = ".discarded-";
bool isDiscardedDraftName(std::string_view name);

// A new draft being built: this prefix and the draft's id, in the draft root, until
// it is complete with its marker and takes the id for its name.
inline constexpr const char* creatingDraftPrefix = ".creating-";
bool isCreatingDraftName(std::string_view name);

// The lock file of a draft: "<application data folder>/locks/KovaniStudio-draft-<id>".
// It lives outside the draft folder so that it is never copied with the draft
// and never deleted while another process may be waiting on it.
std::filesystem::path draftLockFile(const std::filesystem::path& kitFile);

// Tries the draft's lock without waiting: the held lock, or null when another
// holder has it. Throws std::runtime_error with a sentence naming the locks folder or
// the lock file when no lock can be had there (kovani::platform::LocksFolder).
std::shared_ptr<kovani::platform::FileLock> acquireDraftLock(const std::filesystem::path& kitFile);
} // namespace kitdocument
