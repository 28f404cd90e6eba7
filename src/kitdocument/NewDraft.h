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

// Removes the draft folders that a New Kit killed on the way left without their
// marker: folders named by a draft id, not locked by a live process, holding
// nothing but the empty new kit and unfinished save temporaries. Never throws.
void removeIncompleteDrafts(const std::filesystem::path& applicationDataFolder);
} // namespace kitdocument
