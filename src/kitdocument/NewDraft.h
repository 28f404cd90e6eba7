#pragma once

#include <filesystem>

namespace kitdocument
{
// Creates a new draft of an empty kit below "<application data folder>/drafts": a
// folder named by a new random id holding "Untitled Kit.k-studio-kit" and the draft
// marker. Returns the kit file. Throws std::runtime_error (a sentence for the user)
// or std::filesystem::filesystem_error; a folder left incomplete is removed again.
// The draft's lock is held while it is made, and released on return.
std::filesystem::path createDraftKit(const std::filesystem::path& applicationDataFolder);

// Removes what killed runs left among the drafts: folders named by a draft id without
// their marker (a New Kit killed before writing it, a Discard of an older version
// killed while removing the folder) and discarded folders, when no live process holds
// them (the draft's lock, the discarded folder's own). Never throws.
void removeIncompleteDrafts(const std::filesystem::path& applicationDataFolder);
} // namespace kitdocument
