#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the kit editor shows of a sound project: its name and its mixer inputs.
// Display-only: a project file is parsed once per path, size and modification
// time, never retried, and only a regular file of at most maxSoundProjectBytes
// is read (a FIFO, a device or a huge file is treated as unreadable).
namespace kitdocument
{
inline constexpr std::uintmax_t maxSoundProjectBytes = 16u * 1024u * 1024u;

struct SoundProjectSummary
{
    bool readable = false;                // a JSON object was read
    std::optional<std::string> name;      // the root's "name" when it is text (may be empty)
    std::vector<std::string> mixerInputs; // the text elements of "mixerInputs", in order
};

SoundProjectSummary readSoundProjectSummary(const std::filesystem::path& soundProject);

// The file name without its extension: what a sound is called when its project says nothing.
std::string soundFileStem(const std::filesystem::path& soundProject);

// Forgets every cached summary.
void clearSoundProjectSummaries();
} // namespace kitdocument
