/*
 * Exports sounds as archives, either one loaded sound to a chosen file or a list of sound files
 * into a destination folder. For the list, selectedSoundFiles gathers paths from the kit according
 * to the selection, and exportSoundFiles drops duplicates, loads each sound, reserves an archive
 * name and writes it. A sound that fails becomes a line in the outcome and does not stop the
 * others. The report functions turn the results into text for the user. Both ways check the
 * sound's name before it is used as a file name.
 */
#include "studio/transfer/SoundArchiveExport.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "sound/DrumImporter.h"
#include "studio/transfer/KitLayout.h"

namespace kovani::studio
{
namespace
{
// The comparison ignores case, and a name made of the extension alone does not count because it
// would leave an empty sound name.
bool endsWithArchiveExtension(const std::string& fileName)
{
    const juce::String name(juce::CharPointer_UTF8(fileName.c_str()));
    return name.endsWithIgnoreCase(soundArchiveExtension) &&
           name.length() > juce::String(soundArchiveExtension).length();
}

std::string upperCase(const std::string& text)
{
    return juce::String(juce::CharPointer_UTF8(text.c_str())).toUpperCase().toStdString();
}

// The sound's name comes from a shared project file and names a file here.
void checkArchiveName(const std::string& soundName)
{
    if (soundName.empty())
        throw std::runtime_error("The sound has an empty name, which cannot name its archive.");
    // The explicit length of 3 brings the zero character into the set. Without it the string would
    // end at that character and an embedded zero would go unnoticed.
    if (soundName.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw std::runtime_error(fmt::format(
            "The sound name '{}' contains '/' or '\\', which cannot name its archive. Rename the sound first.",
            soundName));
    if (auto problem = soundNameTextProblem(soundName); !problem.empty())
        throw std::runtime_error(problem);
}
} // namespace

// The extension is appended and does not replace another one, so "kick.v2" keeps its ".v2" and two
// such versions do not fall on the same archive.
std::filesystem::path soundArchiveForChosenFile(const std::filesystem::path& chosen)
{
    const auto fileName = chosen.filename().string();
    if (endsWithArchiveExtension(fileName))
        return chosen;
    return chosen.parent_path() / (fileName + soundArchiveExtension);
}

// Cuts off the extension in whatever case it was typed, so the sound name keeps the rest of the
// file name unchanged. A name without the extension is returned whole.
std::string soundNameForArchive(const std::filesystem::path& archive)
{
    const auto fileName = archive.filename().string();
    if (!endsWithArchiveExtension(fileName))
        return fileName;
    return fileName.substr(0, fileName.size() - std::string(soundArchiveExtension).size());
}

// Tells whether an existing archive would be replaced. A folder, a symbolic link or another
// special file throws instead of answering true, so true means a regular file.
bool soundArchiveTargetExists(const std::filesystem::path& archive)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(archive, error);
    // A missing file may be reported through the error code as well, and that is a normal answer
    // here. Other errors, such as denied access, leave the question open and therefore throw.
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::runtime_error(
            fmt::format("Could not inspect the sound archive '{}': {}", archive.string(), error.message()));
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (status.type() != std::filesystem::file_type::regular)
        throw std::runtime_error(fmt::format(
            "The sound archive target is not a regular file: '{}'. Choose another name.", archive.string()));
    return true;
}

// Renames the caller's sound after the archive and points its export folder name there. These
// changes stay in the sound even when a later check or the export throws. The result is the number
// of samples produced.
int exportSoundArchive(DrumImporter& sound, const std::filesystem::path& archive, std::atomic<double>& progress,
                       const std::filesystem::path& workRecords)
{
    sound.name = soundNameForArchive(archive);
    checkArchiveName(sound.name);
    // The exporter puts ".sound-zip" in place of the last extension, which the archive already has.
    sound.exportFolderName = archive.string();
    // The exporter writes nothing for tracks whose hits do not line up; that is no
    // finished export but a sound the user has to mend first.
    if (!DrumImporter::activeHitCountsMatch(*sound.tracks))
        throw std::runtime_error("Nothing was exported: the tracks of this sound do not have the same number of "
                                 "active cuts. Give every track the same cuts, or remove the track that differs.");
    double local = 0.0;
    return sound.exportToFile(
        local, true, [&progress](double value) { progress.store(value); }, workRecords);
}

// Only an outcome without a single exported sound counts as failed. If 2 of 3 sounds were written,
// the text begins with "Saved to:" and the problem of the third is found in the summary.
SoundFilesExportReport soundFilesExportReport(const SoundFilesExportOutcome& outcome,
                                              const std::filesystem::path& destination)
{
    SoundFilesExportReport report;
    report.failed = outcome.exportedSounds == 0;
    report.text = fmt::format("{}{}\n\n{}", report.failed ? "No archive was created.\n\nDestination:\n" : "Saved to:\n",
                              destination.string(), outcome.summary);
    return report;
}

std::string soundExportFinishedText(int samplesProduced, const std::filesystem::path& archive)
{
    return fmt::format("{}{}\n\n{} samples were produced. {}",
                       samplesProduced == 0 ? "No archive was created.\n\nDestination:\n" : "Saved to:\n",
                       archive.string(), samplesProduced,
                       samplesProduced == 0 ? "Select a hit and create a region." : "");
}

// Tries three kinds of selection in order and stops at the first that applies: an articulation
// group, a single articulation, then whole pads. The result may name a file twice;
// distinctSoundFiles removes the repeats.
std::vector<std::filesystem::path> selectedSoundFiles(const rapidjson::Value& kit, const std::filesystem::path& kitFile,
                                                      const KitSoundSelection& selection)
{
    std::vector<std::filesystem::path> files;
    const auto* instruments = kitdocument::instrumentsOf(kit);
    if (instruments == nullptr)
        return files;
    auto addSound = [&files, &kitFile](const rapidjson::Value& articulation)
    {
        // The checks come before any access because rapidjson asserts on a missing member or a
        // value of the wrong type. Articulations without a sound path are left out without an
        // error.
        if (!articulation.IsObject() || !articulation.HasMember("soundPath") || !articulation["soundPath"].IsString())
            return;
        const auto& text = articulation["soundPath"];
        if (text.GetStringLength() == 0)
            return;
        // A path made from char8_t is read as UTF-8 on every platform, whereas plain char would be
        // read in the native narrow encoding on Windows. The given length avoids a search for the
        // terminator.
        const std::u8string utf8(reinterpret_cast<const char8_t*>(text.GetString()), text.GetStringLength());
        files.push_back(kitdocument::resolveKitFilePath(std::filesystem::path(utf8), kitFile));
    };
    // An instrument the kit does not have is skipped.
    auto instrumentAt = [instruments](std::size_t index) -> const rapidjson::Value*
    { return index < instruments->Size() ? &(*instruments)[static_cast<rapidjson::SizeType>(index)] : nullptr; };

    // A group needs its instrument as well; without one the selection is handled by the cases
    // below. An instrument index beyond the kit yields an empty list.
    if (selection.groupArticulation >= 0 && selection.instrument)
    {
        if (const auto* instrument = instrumentAt(*selection.instrument))
        {
            const auto& articulations = kitdocument::articulationsOf(*instrument);
            // Members beyond the end of the articulation array are skipped, as indexing the array
            // there would be invalid.
            for (const auto member : kitdocument::mappingGroupMembers(*instrument, selection.groupArticulation))
                if (member < articulations.Size())
                    addSound(articulations[member]);
        }
        return files;
    }
    // The selected file is taken as it stands, without resolving it against the kit file. If it is
    // empty, nothing is exported; the pads are not used in its place.
    if (selection.articulation >= 0)
    {
        if (!selection.selectedSound.empty())
            files.push_back(selection.selectedSound);
        return files;
    }
    // Each pad contributes the sounds of all its instrument's articulations, in the order of the
    // pad list.
    for (const auto index : selection.padInstruments)
        if (const auto* instrument = instrumentAt(index))
            for (const auto& articulation : kitdocument::articulationsOf(*instrument).GetArray())
                addSound(articulation);
    return files;
}

// Paths count as equal when soundLookupPath gives the same key for them. The first spelling is
// kept and the order is preserved, so the progress and the archive numbering follow the selection.
std::vector<std::filesystem::path> distinctSoundFiles(const std::vector<std::filesystem::path>& soundFiles)
{
    std::vector<std::filesystem::path> distinct;
    std::vector<std::filesystem::path> seen;
    for (const auto& file : soundFiles)
    {
        const auto key = soundLookupPath(file);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        distinct.push_back(file);
    }
    return distinct;
}

// Returns a path whose file name differs from the taken ones and adds it to takenNames, so the
// caller must remove it again if no archive comes of it.
std::filesystem::path uniqueSoundArchive(const std::filesystem::path& destination, const std::string& soundName,
                                         std::vector<std::string>& takenNames)
{
    checkArchiveName(soundName);
    // Names are compared without regard to case because "Kick" and "kick" would be the same file
    // on a file system that ignores case.
    auto isTaken = [&takenNames](const std::string& name)
    {
        const auto upper = upperCase(name);
        return std::any_of(takenNames.begin(), takenNames.end(),
                           [&upper](const std::string& taken) { return upperCase(taken) == upper; });
    };
    auto fileName = soundName + soundArchiveExtension;
    // Counting starts at 2 since the plain name is the first. If "Kick" and "Kick (2)" are taken,
    // a third sound of that name gets "Kick (3)".
    for (int number = 2; isTaken(fileName); ++number)
        fileName = fmt::format("{} ({}){}", soundName, number, soundArchiveExtension);
    takenNames.push_back(fileName);
    return destination / fileName;
}

// Works through the sounds one after the other and gathers successes and problems in the outcome.
// Standard exceptions from loading, naming or exporting a sound are caught per sound; those from
// onSoundStarted or from removing duplicates reach the caller.
SoundFilesExportOutcome
exportSoundFiles(const std::vector<std::filesystem::path>& soundFiles, const std::filesystem::path& destination,
                 const CancellationToken& token, std::atomic<double>& progress,
                 const std::function<void(std::size_t, std::size_t, const std::string&)>& onSoundStarted,
                 const std::filesystem::path& workRecords)
{
    SoundFilesExportOutcome outcome;
    const auto files = distinctSoundFiles(soundFiles);
    const auto count = files.size();
    outcome.soundCount = count;
    std::vector<std::string> takenNames;
    // The position is counted in sounds, with loading taking the first quarter of each and
    // exporting the rest. For the second of 4 sounds, half exported, it is 1 + 0.25 + 0.375 =
    // 1.625, and 1.625 / 4 gives about 0.41. A negative value is passed on as -1 and not scaled,
    // so it remains recognisable.
    const auto scaled = [count](double position, double value)
    { return value < 0.0 ? -1.0 : position / static_cast<double>(count); };

    for (std::size_t i = 0; i < count; ++i)
    {
        // Checked before each sound, so archives already finished stay in the outcome when the
        // rest is cancelled.
        if (token.isCancelled())
        {
            outcome.cancelled = true;
            break;
        }
        const auto& file = files[i];
        const auto position = static_cast<double>(i);
        progress.store(position / static_cast<double>(count));
        if (onSoundStarted)
            onSoundStarted(i, count, file.stem().string());
        try
        {
            // One sound in memory at a time: made, exported and released here.
            auto sound = std::make_unique<DrumImporter>(false);
            double local = 0.0;
            sound->loadProject(
                file, local, [token] { return token.isCancelled(); },
                [&](double p) { progress.store(scaled(position + 0.25 * p, p)); });
            const auto archive = uniqueSoundArchive(destination, sound->name, takenNames);
            sound->exportFolderName = archive.string();
            const int samples = sound->exportToFile(
                local, true, [&](double p) { progress.store(scaled(position + 0.25 + 0.75 * p, p)); }, workRecords);
            // An export may return without an exception and still have produced nothing. Only a
            // count of at least 1 makes it an exported sound with an archive.
            if (samples >= 1)
            {
                ++outcome.exportedSounds;
                outcome.samplesProduced += samples;
                outcome.archives.push_back(archive);
            }
            else
            {
                // Nothing was written: the name is free for a later sound.
                takenNames.pop_back();
                outcome.problems.push_back(
                    fmt::format("{}: no active samples were exported", file.filename().string()));
            }
        }
        catch (const std::exception& error)
        {
            // The file name is put in front so the user can tell which sound failed. A name
            // already reserved for it stays taken, so a later sound of the same name gets a
            // number.
            outcome.problems.push_back(fmt::format("{}: {}", file.filename().string(), error.what()));
        }
    }
    // Catches a cancellation that arrived during the last sound, after the check at the top of the
    // loop.
    if (token.isCancelled())
        outcome.cancelled = true;

    std::string details;
    if (!outcome.problems.empty())
    {
        details = "\n";
        for (const auto& problem : outcome.problems)
            details += "\n" + problem;
    }
    outcome.summary = fmt::format("{} of {} sounds exported. {} samples were produced.{}", outcome.exportedSounds,
                                  count, outcome.samplesProduced, details);
    return outcome;
}
} // namespace kovani::studio
