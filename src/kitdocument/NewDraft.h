#pragma once

#include <filesystem>

namespace kitdocument
{
// Creates a new draft of an empty kit below "<application data folder>/drafts": a
// folder named by a new random id holding "Untitled Kit.k-studio-kit" and the draft
// marker. Returns the kit file. Throws std::runtime_error (a sentence for the user)
// or std::filesystem::filesystem_error; a folder left incomplete is removed again.
std::filesystem::path createDraftKit(const std::filesystem::path& applicationDataFolder);
} // namespace kitdocument
