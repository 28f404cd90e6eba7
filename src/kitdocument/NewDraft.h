#pragma once

#include <filesystem>
#include <vector>

namespace kitdocument
{
// Creates a new draft of an empty kit below "<application data folder>/drafts": a
// folder named by a new random id holding "Untitled Kit.k-studio-kit" and the draft
// marker. Returns the kit file. Throws std::runtime_error (a sentence for the user)
// or std::filesystem::filesystem_error; a folder left incomplete is removed again.
// The draft is built under a work name and takes its id as its name only complete.
std::filesystem::path createDraftKit(const std::filesystem::path& applicationDataFolder);

// Removes what killed runs left among the drafts: the folders of New Kits and
// Discards that did not finish, when no live process holds them (each holds its
// folder's own lock). A folder named by a draft id that fails the marker test is
// kept and named in the log. Returns the draft folders that pass it, for the clean-ups
// inside them. Never throws.
std::vector<std::filesystem::path> removeIncompleteDrafts(const std::filesystem::path& applicationDataFolder);
} // namespace kitdocument
