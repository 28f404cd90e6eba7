#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/CancellationToken.h"

class DrumImporter;

// The ".sound-zip" exports of single sounds: the open sound to a file the user
// chose, and the sounds behind the kit editor's selection into the kit's folder.
namespace kovani::studio
{
inline constexpr const char* soundArchiveExtension = ".sound-zip";

// The archive a chosen file name stands for: the name as typed when it already
// ends in ".sound-zip", else the name with ".sound-zip" added, so "Kick.soft"
// gives "Kick.soft.sound-zip" and never another file than the one asked about.
std::filesystem::path soundArchiveForChosenFile(const std::filesystem::path& chosen);

// The sound name an archive file gives: its file name without ".sound-zip".
std::string soundNameForArchive(const std::filesystem::path& archive);

// True when a regular file is at the target; throws for a folder, a link or any
// other entry, and when the target cannot be inspected.
bool soundArchiveTargetExists(const std::filesystem::path& archive);

// Renders the sound (a copy the job owns) into the archive, replacing a file
// there, with its name set from the archive's. The archive's temporary is recorded in
// workRecords (platform/WorkRecords.h; empty: nowhere). Returns the samples produced.
int exportSoundArchive(DrumImporter& sound, const std::filesystem::path& archive, std::atomic<double>& progress,
                       const std::filesystem::path& workRecords = {});

// The text of the box that ends Export Sound: where the archive went, as the kit export's
// box says it, then the count. With no sample nothing is written, and it says so.
std::string soundExportFinishedText(int samplesProduced, const std::filesystem::path& archive);

// What the kit editor has selected, as Export Selection reads it.
struct KitSoundSelection
{
    std::optional<std::size_t> instrument;   // the instrument whose articulations are shown
    int groupArticulation = -1;              // an articulation of the selected shared-mapping group
    int articulation = -1;                   // the selected articulation
    std::filesystem::path selectedSound;     // the editor's selected sound, resolved
    std::vector<std::size_t> padInstruments; // the instruments of the selected pads, in pad order
};

// The sound project files behind the selection, resolved against the kit file:
// a selected shared-mapping group's articulations, else the selected
// articulation's sound, else every articulation of every selected pad.
std::vector<std::filesystem::path> selectedSoundFiles(const rapidjson::Value& kit, const std::filesystem::path& kitFile,
                                                      const KitSoundSelection& selection);

struct SoundFilesExportOutcome
{
    int exportedSounds = 0;
    std::size_t soundCount = 0; // distinct sound project files
    int samplesProduced = 0;
    std::vector<std::string> problems;
    std::vector<std::filesystem::path> archives; // written, in list order
    bool cancelled = false;
    std::string summary;
};

// What an export of several sounds tells the user: the folder the archives went
// to, then the summary. It failed when not one sound was exported.
struct SoundFilesExportReport
{
    bool failed = false;
    std::string text;
};
SoundFilesExportReport soundFilesExportReport(const SoundFilesExportOutcome& outcome,
                                              const std::filesystem::path& destination);

// The distinct sound project files of the list, in first-use order.
std::vector<std::filesystem::path> distinctSoundFiles(const std::vector<std::filesystem::path>& soundFiles);

// The archive of a sound in the destination folder: its name with ".sound-zip";
// a name an earlier sound of the same run took (ignoring case) gets " (2)",
// " (3)" ... so no archive of the run replaces another. Records the name taken.
std::filesystem::path uniqueSoundArchive(const std::filesystem::path& destination, const std::string& soundName,
                                         std::vector<std::string>& takenNames);

// Exports each distinct sound project of the list into its own archive in the
// destination folder, going on past failures. onSoundStarted gets the position,
// the count and the display name. Stops before the next sound once the token is
// set. The archives' temporaries are recorded in workRecords. Never throws.
SoundFilesExportOutcome
exportSoundFiles(const std::vector<std::filesystem::path>& soundFiles, const std::filesystem::path& destination,
                 const CancellationToken& token, std::atomic<double>& progress,
                 const std::function<void(std::size_t, std::size_t, const std::string&)>& onSoundStarted,
                 const std::filesystem::path& workRecords = {});
} // namespace kovani::studio
