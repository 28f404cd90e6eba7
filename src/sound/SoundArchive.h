#pragma once

#include <filesystem>

// The ".sound-zip" archive of an export folder: its extension replaced, so Snare 1.5
// gives Snare 1.sound-zip beside it.
std::filesystem::path soundArchivePath(const std::filesystem::path& exportFolder);

// The name the archive is first tried under before it is renamed over the target: a
// hidden file beside it, one per process so two instances never share it. When that name
// is taken, "-1", "-2" ... follow the process id.
std::filesystem::path temporaryArchivePath(const std::filesystem::path& archive);

// Packs every file below the folder (paths relative to it, "/" separators, level 9)
// into the archive. The archive is written beside the target and renamed over it, so
// a failed pack leaves an existing archive as it was. The temporary is recorded in the
// work records folder (platform/WorkRecords.h; empty records nothing), and what exports
// killed before left there goes first; nothing in the archive's folder is taken for a
// leftover by its name. progress moves to (i + 0.5) / n before entry i of n. Throws
// std::runtime_error "Could not write the sound archive: ..."
void packSoundArchive(const std::filesystem::path& folder, const std::filesystem::path& archive, double& progress,
                      const std::filesystem::path& workRecords);
