#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace kovani::bench
{
// A kit folder for the save and share benchmarks: "Rock.k-studio-kit" with one
// instrument per sound project, each sound's WAV files of random samples beside
// it in "Sounds/sound-NNN". Returns the kit file.
std::filesystem::path writeBenchKit(const std::filesystem::path& folder, int sounds, int wavsPerSound,
                                    std::size_t wavBytes);

// The regular files below a folder: their count and their bytes.
std::pair<std::size_t, std::uintmax_t> countTree(const std::filesystem::path& folder);
} // namespace kovani::bench
