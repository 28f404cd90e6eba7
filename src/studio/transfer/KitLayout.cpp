/*
 * Builds the folder of an exported kit: it renders sounds into subfolders named after them, copies
 * the kit picture and writes the preset, mix and map JSON. The work has two stages that share an
 * ExportedSoundNames map. exportKitSound handles one sound file at a time, records its name in
 * that map and yields an ExportedKitSound. writeKitLayoutFiles then lists those records in the
 * preset and uses the map to name the sound of each articulation, so the map has to be filled
 * first. Names are checked before they become paths, and a refused name surfaces as a
 * std::runtime_error.
 */
#include "studio/transfer/KitLayout.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Text.h"
#include "kitdocument/FileSignature.h"
#include "sound/DrumImporter.h"
#include "studio/transfer/CleanMix.h"

namespace kovani::studio
{
namespace
{
// Compared with std::string::size(), so it counts UTF-8 bytes and not letters: 128 two-byte
// letters make 256 bytes and are one too many.
constexpr std::size_t maximumFolderNameBytes = 255;

using Allocator = rapidjson::Document::AllocatorType;

// Passing the allocator makes rapidjson copy the characters, so the value may outlive the string
// it came from. The explicit length keeps an embedded NUL from cutting the text short.
rapidjson::Value text(const std::string& value, Allocator& allocator)
{
    return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

rapidjson::Value textArray(const std::vector<std::string>& values, Allocator& allocator)
{
    rapidjson::Value array(rapidjson::kArrayType);
    for (const auto& value : values)
        array.PushBack(text(value, allocator), allocator);
    return array;
}

// Takes an unsigned char so that the bytes of multi-byte UTF-8 letters (0x80 and up) do not count
// as control characters; as negative chars they would all be below 0x20.
bool isControlCharacter(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Control characters shown as \xNN so the message box shows what is in the name.
std::string printable(const std::string& name)
{
    std::string shown;
    for (const unsigned char c : name)
        shown += isControlCharacter(c) ? fmt::format("\\x{:02x}", c) : std::string(1, static_cast<char>(c));
    return shown;
}

// The process runs in the "C" locale, whose towupper maps ASCII only; the
// duplicate rule needs the upper-case form of every Unicode letter.
std::wstring upperCase(const std::string& name)
{
    // Created on the first call and kept for the life of the process, because a locale per
    // comparison would be wasteful. If the system has no such locale the handle is null and JUCE's
    // own conversion is used instead.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const auto text = juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
    if (unicode == static_cast<locale_t>(nullptr))
        return text.toUpperCase().toWideCharPointer();
    std::wstring upper(text.toWideCharPointer());
    // Maps one character to one character, so the length stays the same and a letter whose capital
    // form needs two characters is not expanded: "straße" does not match "STRASSE".
    for (auto& c : upper)
        c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), unicode));
    return upper;
}

// Turns the sentence from soundFolderNameProblem into an exception, for callers that cannot go on
// with a bad name.
void checkSoundFolderName(const std::string& soundName)
{
    if (const auto problem = soundFolderNameProblem(soundName); !problem.empty())
        throw std::runtime_error(problem);
}

constexpr std::array<const char*, 3> kitFileNames{kitPresetFileName, kitMixFileName, kitMapFileName};

// A picture named like a description file would be overwritten by it a moment
// later, and one named like a sound folder cannot be copied; both are compared
// ignoring case, as a case-insensitive file system would.
void checkPictureName(const std::string& fileName, const std::vector<ExportedKitSound>& sounds)
{
    const auto upper = upperCase(fileName);
    for (const auto& kitFile : kitFileNames)
        if (upperCase(kitFile) == upper)
            throw std::runtime_error(fmt::format("The kit picture '{}' has the name of the kit file '{}'. Rename the "
                                                 "picture before exporting this kit.",
                                                 fileName, kitFile));
    for (const auto& sound : sounds)
        if (upperCase(sound.folder) == upper)
            throw std::runtime_error(fmt::format("The kit picture '{}' has the name of the sound folder '{}'. Rename "
                                                 "the picture before exporting this kit.",
                                                 fileName, sound.folder));
}

// The keys are string literals, which rapidjson can reference without copying; the values are
// copied by text(), so the entry does not depend on the lifetime of the sound record.
rapidjson::Value soundEntry(const ExportedKitSound& sound, Allocator& allocator)
{
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("name", text(sound.name, allocator), allocator);
    entry.AddMember("from", text(sound.folder, allocator), allocator);
    entry.AddMember("import", text(sound.importName, allocator), allocator);
    entry.AddMember("preset", text(sound.presetFile, allocator), allocator);
    entry.AddMember("mixerInputs", textArray(sound.mixerInputs, allocator), allocator);
    return entry;
}

// Gathers every articulation of the instrument that shares the mapping into one "ctrl" object.
// With two articulations on one mapping, ranges 0-40 and 41-100, the result is {"ranges":
// [{"range": [0, 40], "sounds": [...]}, {"range": [41, 100], "sounds": [...]}]}, in articulation
// order.
rapidjson::Value controllerRanges(const KitInstrumentExport& instrument, const std::string& mapping,
                                  const ExportedSoundNames& exportedSoundNames, Allocator& allocator)
{
    rapidjson::Value ranges(rapidjson::kArrayType);
    for (const auto& member : instrument.articulations)
    {
        if (member.mapping != mapping)
            continue;
        // padObject comes here when the first articulation of the mapping has a range; a later one
        // without a range would leave the group with a sound that no controller value selects.
        if (!member.controllerRange)
            throw std::runtime_error("Cannot export an incomplete controller group for mapping '" + mapping + "'.");
        rapidjson::Value range(rapidjson::kArrayType);
        range.PushBack(member.controllerRange->first, allocator).PushBack(member.controllerRange->second, allocator);
        // AddMember and PushBack move their argument and leave it null, so the range and its
        // element are built anew for each articulation.
        rapidjson::Value element(rapidjson::kObjectType);
        element.AddMember("range", range, allocator);
        element.AddMember("sounds", textArray({soundNameForArticulation(exportedSoundNames, member)}, allocator),
                          allocator);
        ranges.PushBack(element, allocator);
    }
    rapidjson::Value ctrl(rapidjson::kObjectType);
    ctrl.AddMember("ranges", ranges, allocator);
    return ctrl;
}

// Makes one pad with a note entry per distinct mapping. Articulations without a mapping each get
// their own entry, since there is nothing to group them by. The pad name is the instrument's name,
// else the name of its first sound, else a numbered name.
rapidjson::Value padObject(const KitInstrumentExport& instrument, const ExportedSoundNames& exportedSoundNames,
                           Allocator& allocator)
{
    std::string padName = instrument.name;
    std::set<std::string> seenMappings;
    rapidjson::Value notes(rapidjson::kArrayType);
    for (const auto& articulation : instrument.articulations)
    {
        // Looked up before the repeat check: every articulation needs an exported sound.
        const auto& soundName = soundNameForArticulation(exportedSoundNames, articulation);
        if (padName.empty())
            padName = soundName;
        const auto& mapping = articulation.mapping;
        // The first articulation of a controller group has already written the ranges of the whole
        // group, so a second entry for the same mapping would repeat them.
        if (!mapping.empty() && !seenMappings.insert(mapping).second)
            continue;

        rapidjson::Value entry(rapidjson::kObjectType);
        if (!mapping.empty())
            entry.AddMember("articulation", text(mapping, allocator), allocator);
        if (articulation.controllerRange)
            entry.AddMember("ctrl", controllerRanges(instrument, mapping, exportedSoundNames, allocator), allocator);
        else
            entry.AddMember("sounds", textArray({soundName}, allocator), allocator);
        notes.PushBack(entry, allocator);
    }
    // Reached when the instrument has neither a name nor an articulation, because the lookup above
    // throws on an empty sound name. The index counts from 0, so index 2 becomes "Instrument 3".
    if (padName.empty())
        padName = "Instrument " + std::to_string(instrument.instrumentIndex + 1);

    rapidjson::Value pad(rapidjson::kObjectType);
    pad.AddMember("name", text(padName, allocator), allocator);
    if (!instrument.studioId.empty())
        pad.AddMember("studioId", text(instrument.studioId, allocator), allocator);
    pad.AddMember("notes", notes, allocator);
    return pad;
}
} // namespace

// Works on the text of the path without asking the file system about links: "/kits/a/../b" becomes
// "/kits/b", but a symbolic link and its target remain two different keys. A relative path is
// taken from the current working directory.
std::filesystem::path soundLookupPath(const std::filesystem::path& soundFile)
{
    return std::filesystem::absolute(soundFile).lexically_normal();
}

std::string soundNameTextProblem(const std::string& soundName)
{
    if (isValidUtf8(soundName))
        return {};
    // Every byte beyond ASCII shown as \xNN: the name cannot be shown as text.
    std::string shown;
    for (const unsigned char c : soundName)
        shown +=
            c < 0x80 && !isControlCharacter(c) ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
    return fmt::format("The sound name '{}' is not UTF-8 text, so it cannot name the sound's files. Rename the sound "
                       "first.",
                       shown);
}

// Returns the first problem found, and the order matters: the empty and special names go first,
// and the UTF-8 test has to precede upperCase, which decodes the name as UTF-8.
std::string soundFolderNameProblem(const std::string& soundName)
{
    // The name comes from a shared sound file and becomes a folder of the kit.
    const auto rename = " Rename the sound before exporting this kit.";
    if (soundName.empty())
        return std::string("A sound has an empty name, which cannot name its folder in the kit.") + rename;
    // Both are path components with a meaning of their own: "." would be the kit folder itself and
    // ".." its parent.
    if (soundName == "." || soundName == "..")
        return fmt::format("The sound name '{}' cannot name a folder.{}", soundName, rename);
    // Either separator is refused whatever the platform. This also keeps the name from being an
    // absolute path, which would replace the kit folder when joined to it with operator/.
    if (soundName.find_first_of("/\\") != std::string::npos)
        return fmt::format("The sound name '{}' contains '/' or '\\', which a folder name cannot hold.{}",
                           printable(soundName), rename);
    if (std::any_of(soundName.begin(), soundName.end(), [](char c) { return isControlCharacter(c); }))
        return fmt::format("The sound name '{}' contains a control character, which a folder name cannot hold.{}",
                           printable(soundName), rename);
    if (auto problem = soundNameTextProblem(soundName); !problem.empty())
        return problem;
    // Compared without case, so "ALL.Preset.json" is refused too: on a case-insensitive file
    // system the folder and the description file would need the same place.
    const auto upper = upperCase(soundName);
    for (const auto& kitFile : kitFileNames)
        if (upperCase(kitFile) == upper)
            return fmt::format("The sound name '{}' is the name of the kit file '{}', so it cannot name the sound's "
                               "folder.{}",
                               soundName, kitFile, rename);
    if (soundName.size() > maximumFolderNameBytes)
        return fmt::format("The sound name '{}' is longer than {} bytes, too long for a folder name.{}", soundName,
                           maximumFolderNameBytes, rename);
    return {};
}

// The map changes after both checks have passed, so a refused name leaves it as it was. Each call
// compares the new name with all names recorded so far.
void registerExportedSoundName(ExportedSoundNames& exportedSoundNames, const std::filesystem::path& soundFile,
                               const std::string& soundName)
{
    checkSoundFolderName(soundName);
    const auto lookupPath = soundLookupPath(soundFile);
    const auto upper = upperCase(soundName);
    // An entry for the same file is no conflict: registering a file again just replaces its name.
    // Two different files called "Snare" and "SNARE" do conflict, since they would share one
    // folder.
    for (const auto& [path, name] : exportedSoundNames)
        if (path != lookupPath && upperCase(name) == upper)
            throw std::runtime_error("Two sounds are named '" + soundName +
                                     "'. Rename one sound before exporting this kit.");
    exportedSoundNames[lookupPath] = soundName;
}

// Needs a sound whose project is already loaded, because the folder, the preset name and the track
// list are all read from it.
KitSoundExport exportSoundIntoKitFolder(DrumImporter& sound, const std::filesystem::path& kitFolder, double& progress,
                                        const std::function<void(double)>& onProgress)
{
    // Checked here as well as in registerExportedSoundName, since this function can be called
    // without registering the name first.
    checkSoundFolderName(sound.name);
    const auto soundFolder = std::filesystem::absolute(kitFolder) / sound.name;
    sound.exportFolderName = soundFolder.string();

    KitSoundExport result;
    result.samplesProduced = sound.exportToFile(progress, false, onProgress);
    // With nothing rendered the optional sound stays empty, so the caller has no record to list in
    // the preset.
    if (result.samplesProduced <= 0)
        return result;

    // For a sound named "Snare" the record holds folder "Snare" and preset file
    // "Snare.preset.json".
    ExportedKitSound exported;
    exported.name = sound.name;
    exported.folder = soundFolder.filename().string();
    exported.importName = sound.name;
    exported.presetFile = sound.name + ".preset.json";
    for (const auto& track : *sound.tracks)
        exported.mixerInputs.push_back(track->mixerInput);
    result.sound = std::move(exported);
    return result;
}

// Loading comes first because the sound's name is known only from its project. Registering comes
// before rendering, so that a duplicate name is refused before its samples could land in the other
// sound's folder.
KitSoundExport exportKitSound(const std::filesystem::path& soundFile, const std::filesystem::path& kitFolder,
                              ExportedSoundNames& exportedSoundNames, double& progress,
                              std::function<bool()> isCancelled, std::function<void(double)> onLoadProgress,
                              const std::function<void(double)>& onExportProgress)
{
    // Without notifications the sound can live on the job's thread; it is released on return.
    auto sound = std::make_shared<DrumImporter>(false);
    sound->loadProject(soundFile, progress, std::move(isCancelled), std::move(onLoadProgress));
    registerExportedSoundName(exportedSoundNames, soundFile, sound->name);
    return exportSoundIntoKitFolder(*sound, kitFolder, progress, onExportProgress);
}

// Searches with soundPath exactly as it stands, so it must have the absolute, lexically normal
// form that soundLookupPath gives the keys. The returned reference points into the map and is
// valid as long as that entry exists.
const std::string& soundNameForArticulation(const ExportedSoundNames& exportedSoundNames,
                                            const KitInstrumentExport::Articulation& articulation)
{
    const auto found = exportedSoundNames.find(articulation.soundPath);
    if (found == exportedSoundNames.end() || found->second.empty())
        throw std::runtime_error("Cannot map an articulation whose sound was not exported: " +
                                 articulation.soundPath.filename().string());
    return found->second;
}

std::string copyKitPicture(const std::filesystem::path& kitPicture, const std::filesystem::path& kitFolder,
                           const std::vector<ExportedKitSound>& sounds)
{
    // The error_code overload does not throw, so a missing file, a folder and an unreadable path
    // all end in the one message below.
    std::error_code error;
    if (!std::filesystem::is_regular_file(kitPicture, error))
        throw std::runtime_error(fmt::format("kit image does not exist: {}", kitPicture.string()));
    const auto fileName = kitPicture.filename().string();
    if (fileName.empty())
        throw std::runtime_error("kit image filename is empty");
    // Both the name and the content are checked before the copy, so a refused picture leaves the
    // kit folder untouched.
    checkPictureName(fileName, sounds);
    // The kit file names the picture: any other file it names must not travel with the export.
    if (!kitdocument::hasPictureSignature(kitPicture))
        throw std::runtime_error(
            fmt::format("The kit picture {} is not a PNG, JPEG or GIF picture.", kitPicture.string()));
    // Exporting again into the same folder replaces the earlier picture; without this option
    // copy_file would fail on the existing file.
    std::filesystem::copy_file(kitPicture, kitFolder / fileName, std::filesystem::copy_options::overwrite_existing);
    return fileName;
}

std::string kitPresetText(const std::string& kitName, const std::string& imageName,
                          const std::vector<ExportedKitSound>& sounds)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("name", text(kitName, allocator), allocator);
    // The two "default" values match the first part of the mix and map file names,
    // "default.mix.json" and "default.map.json".
    document.AddMember("map", "default", allocator);
    document.AddMember("mix", "default", allocator);
    if (!imageName.empty())
        document.AddMember("image", text(imageName, allocator), allocator);
    rapidjson::Value entries(rapidjson::kArrayType);
    for (const auto& sound : sounds)
        entries.PushBack(soundEntry(sound, allocator), allocator);
    document.AddMember("sounds", entries, allocator);
    return jsonToString(document);
}

// Throws through soundNameForArticulation when an articulation's sound is missing from the map, so
// no partial text is returned.
std::string kitMapText(const std::vector<KitInstrumentExport>& instruments,
                       const ExportedSoundNames& exportedSoundNames)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value pads(rapidjson::kArrayType);
    for (const auto& instrument : instruments)
        pads.PushBack(padObject(instrument, exportedSoundNames, allocator), allocator);
    document.AddMember("pads", pads, allocator);
    return jsonToString(document);
}

void writeKitLayoutFiles(const std::filesystem::path& kitFolder, const std::string& kitName,
                         const std::filesystem::path& kitPicture, const std::vector<ExportedKitSound>& sounds,
                         const ExportedSoundNames& exportedSoundNames,
                         const std::vector<KitInstrumentExport>& instruments, const std::string& mixText)
{
    // The picture goes first because the preset stores the name that copyKitPicture returns; with
    // no picture the name stays empty and "image" is left out.
    std::string imageName;
    if (!kitPicture.empty())
        imageName = copyKitPicture(kitPicture, kitFolder, sounds);
    writeTextFile(kitFolder / kitPresetFileName, kitPresetText(kitName, imageName, sounds));
    cleanmix::writeFile(kitFolder / kitMixFileName, mixText.data(), mixText.size());
    writeTextFile(kitFolder / kitMapFileName, kitMapText(instruments, exportedSoundNames));
}
} // namespace kovani::studio
