#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "studio/transfer/KitInstrumentExport.h"

class DrumImporter;

// The kit folder the device receives: one folder of rendered samples per sound,
// "all.preset.json", "default.mix.json", "default.map.json" and the kit picture.
namespace kovani::studio
{
inline constexpr const char* kitPresetFileName = "all.preset.json";
inline constexpr const char* kitMixFileName = "default.mix.json";
inline constexpr const char* kitMapFileName = "default.map.json";

// One sound as it sits in the kit folder.
struct ExportedKitSound
{
    std::string name;
    std::string folder; // the sound's folder inside the kit folder
    std::string importName;
    std::string presetFile;
    std::vector<std::string> mixerInputs; // one per track, in track order
};

// Each exported sound file (absolute, lexically normal) to its sound's name.
using ExportedSoundNames = std::map<std::filesystem::path, std::string>;

// The key of a sound file in ExportedSoundNames.
std::filesystem::path soundLookupPath(const std::filesystem::path& soundFile);

// Empty when the sound name is UTF-8 text, else why not. Every export of a sound
// (a kit, a selection) writes its name into JSON files and file names, so each
// refuses such a name with this one sentence.
std::string soundNameTextProblem(const std::string& soundName);

// Empty when the sound name can be one folder inside the kit folder, else why not:
// UTF-8 text, one path component of at most 255 bytes without control characters,
// and not the name of a description file.
std::string soundFolderNameProblem(const std::string& soundName);

// Refuses a name that is not one safe folder name, then one that another sound
// file already uses (ignoring case), and records the name for the sound file.
void registerExportedSoundName(ExportedSoundNames& exportedSoundNames, const std::filesystem::path& soundFile,
                               const std::string& soundName);

struct KitSoundExport
{
    int samplesProduced = 0;
    std::optional<ExportedKitSound> sound; // only when samples were produced
};

// Renders the loaded sound into its folder in the kit folder, named after the sound.
KitSoundExport exportSoundIntoKitFolder(DrumImporter& sound, const std::filesystem::path& kitFolder, double& progress,
                                        const std::function<void(double)>& onProgress);

// One sound file of a kit export: loaded, its name registered, rendered into the
// kit folder and released. Throws with the sentence of the first failure.
KitSoundExport exportKitSound(const std::filesystem::path& soundFile, const std::filesystem::path& kitFolder,
                              ExportedSoundNames& exportedSoundNames, double& progress,
                              std::function<bool()> isCancelled, std::function<void(double)> onLoadProgress,
                              const std::function<void(double)>& onExportProgress);

// The exported name of the articulation's sound; throws when it was not exported.
const std::string& soundNameForArticulation(const ExportedSoundNames& exportedSoundNames,
                                            const KitInstrumentExport::Articulation& articulation);

// Copies the picture into the kit folder under its own file name and returns that
// name; refuses a name taken by a description file or a sound folder.
std::string copyKitPicture(const std::filesystem::path& kitPicture, const std::filesystem::path& kitFolder,
                           const std::vector<ExportedKitSound>& sounds);

// The text of "all.preset.json"; imageName empty leaves "image" out.
std::string kitPresetText(const std::string& kitName, const std::string& imageName,
                          const std::vector<ExportedKitSound>& sounds);

// The text of "default.map.json": one pad per instrument, in list order.
std::string kitMapText(const std::vector<KitInstrumentExport>& instruments,
                       const ExportedSoundNames& exportedSoundNames);

// The kit-level files, once every sound is in the kit folder: the picture (when
// kitPicture is not empty), "all.preset.json", "default.mix.json" and
// "default.map.json", in that order. A failure leaves what was written before it.
void writeKitLayoutFiles(const std::filesystem::path& kitFolder, const std::string& kitName,
                         const std::filesystem::path& kitPicture, const std::vector<ExportedKitSound>& sounds,
                         const ExportedSoundNames& exportedSoundNames,
                         const std::vector<KitInstrumentExport>& instruments, const std::string& mixText);
} // namespace kovani::studio
