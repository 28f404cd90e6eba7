/*
 * Turns a kit document into the records an export works from, and refuses kits that break the
 * export's rules on mappings, controller ranges and sounds. buildKitInstrumentExports makes one
 * record per instrument, with sound paths made absolute. From those records collectKitSoundFiles
 * lists the files to render and selectInstrumentExports keeps the chosen pads. The last two
 * compare sounds by path, so they depend on the normalised paths that the first one writes. A
 * broken rule throws with a message that tells the user what to change.
 */
#include "studio/transfer/KitInstrumentExport.h"

#include <set>
#include <stdexcept>

#include "common/Json.h"
#include "kitdocument/ControllerRanges.h"
#include "kitdocument/KitDocument.h"

namespace kovani::studio
{
namespace
{
// The limit is for the whole kit, so its counter lives in buildKitInstrumentExports and is passed
// along by reference. The error text below spells out the 16 as well and must change with it.
constexpr int maximumControllerGroupSounds = 16;

std::filesystem::path resolveSoundPath(const std::filesystem::path& soundPath, const std::filesystem::path& kitFile)
{
    // A relative path is taken from the kit file's folder: "../shared/kick.wav" in a kit under
    // "/kits/rock" gives "/kits/shared/kick.wav". Without the normalising, two spellings of one
    // file would count as two sounds.
    const auto joined = soundPath.has_root_directory() ? soundPath : kitFile.parent_path() / soundPath;
    return std::filesystem::absolute(joined).lexically_normal();
}

KitInstrumentExport exportInstrument(const rapidjson::Value& instrument, std::size_t index,
                                     const std::filesystem::path& kitFile, std::set<std::string>& kitMappings,
                                     int& controllerGroupSounds)
{
    KitInstrumentExport record;
    record.instrumentIndex = index;
    record.name = jsonTextMember(instrument, "name");
    record.studioId = jsonTextMember(instrument, "studioId");

    std::set<std::string> instrumentMappings;
    const auto& articulations = instrument["articulations"];
    for (rapidjson::SizeType j = 0; j < articulations.Size(); ++j)
    {
        const auto& articulation = articulations[j];
        const auto mapping = kitdocument::articulationMapping(articulation);
        const bool inControllerGroup =
            !mapping.empty() && kitdocument::mappingGroupMembers(instrument, static_cast<std::int32_t>(j)).size() > 1;
        const auto soundText = jsonTextMember(articulation, "soundPath");
        const std::filesystem::path soundPath(soundText);

        // An articulation without a sound is dropped before its mapping is noted, so it cannot
        // clash with another instrument. In a controller group it would leave part of the range
        // silent, so there it is an error.
        if (soundPath.empty())
        {
            if (inControllerGroup)
                throw std::runtime_error("Choose a sound for every controller range before exporting mapping '" +
                                         mapping + "'.");
            continue;
        }

        // Only an instrument's first use of a mapping is checked against the kit, as the && stops
        // at a repeat. Articulations of one instrument may thus share a mapping, while a second
        // instrument using it fails the kitMappings insert and throws.
        if (!mapping.empty() && instrumentMappings.insert(mapping).second && !kitMappings.insert(mapping).second)
            throw std::runtime_error("Mapping '" + mapping +
                                     "' is assigned to more than one instrument. Keep sounds that share a mapping in "
                                     "the same instrument before exporting.");

        KitInstrumentExport::Articulation exported;
        exported.mapping = mapping;
        if (inControllerGroup)
        {
            const auto [lower, upper] = kitdocument::articulationControllerRange(instrument, static_cast<int>(j));
            if (upper - lower < kitdocument::minimumDeviceControllerRange)
                throw std::runtime_error(
                    kitdocument::narrowControllerRangeMessage(mapping, soundPath.filename().string()));
            // The count goes up before the comparison, so the 16th sound is accepted and the 17th
            // throws.
            if (++controllerGroupSounds > maximumControllerGroupSounds)
                throw std::runtime_error("Controller groups exceed Kovani's limit of 16 sounds per kit. Reduce the "
                                         "number of sounds in controller groups before exporting.");
            exported.controllerRange = std::make_pair(lower, upper);
        }
        exported.soundPath = resolveSoundPath(soundPath, kitFile);
        record.articulations.push_back(std::move(exported));
    }
    return record;
}

// A legal file name that names a folder of its own; empty when the text gives none.
juce::String usableFileName(const juce::String& text)
{
    const auto legal = juce::File::createLegalFileName(text);
    return legal == "." || legal == ".." ? juce::String() : legal;
}
} // namespace

std::vector<KitInstrumentExport> buildKitInstrumentExports(const rapidjson::Value& root,
                                                           const std::filesystem::path& kitFile)
{
    // The code below indexes "instruments" and "articulations" without checks of its own, so the
    // validation has to come first.
    if (!kitdocument::validate(root))
        throw std::runtime_error("Convert this kit before exporting it.");

    std::vector<KitInstrumentExport> result;
    std::set<std::string> kitMappings;
    int controllerGroupSounds = 0;
    const auto& instruments = root["instruments"];
    // Each instrument adds a record, even one without sounds, so a record's position equals the
    // instrument's position in the document. selectInstrumentExports relies on this when it
    // matches pad indices to records.
    for (rapidjson::SizeType index = 0; index < instruments.Size(); ++index)
        result.push_back(
            exportInstrument(instruments[index], result.size(), kitFile, kitMappings, controllerGroupSounds));
    return result;
}

std::vector<std::filesystem::path> collectKitSoundFiles(const std::vector<KitInstrumentExport>& instruments)
{
    // The vector keeps the order of first use and the set only filters repeats: a sound used by
    // two articulations is listed, and rendered, once.
    std::vector<std::filesystem::path> files;
    std::set<std::filesystem::path> seen;
    for (const auto& instrument : instruments)
        for (const auto& articulation : instrument.articulations)
            if (seen.insert(articulation.soundPath).second)
                files.push_back(articulation.soundPath);
    return files;
}

std::vector<KitInstrumentExport> selectInstrumentExports(const std::vector<KitInstrumentExport>& instruments,
                                                         const std::vector<std::size_t>& selectedIndices)
{
    if (selectedIndices.empty())
        throw std::runtime_error("Select one or more instrument pads to send.");
    // The set drops repeated indices, and its last element is the largest, so one comparison
    // checks the range. The result follows kit order, not selection order: {3, 1, 3} gives records
    // 1 and 3.
    const std::set<std::size_t> selected(selectedIndices.begin(), selectedIndices.end());
    if (*selected.rbegin() >= instruments.size())
        throw std::runtime_error("The instrument selection changed. Select the pads again.");

    std::vector<KitInstrumentExport> kept;
    std::set<std::filesystem::path> selectedSounds;
    std::set<std::filesystem::path> unselectedSounds;
    for (std::size_t position = 0; position < instruments.size(); ++position)
    {
        const auto& instrument = instruments[position];
        const bool isSelected = selected.count(position) != 0;
        // Only selected instruments need an identity; one that stays behind may lack it.
        if (isSelected && instrument.studioId.empty())
            throw std::runtime_error("Reopen this kit to assign instrument identities before sending a selection.");
        auto& sounds = isSelected ? selectedSounds : unselectedSounds;
        for (const auto& articulation : instrument.articulations)
            sounds.insert(articulation.soundPath);
        if (isSelected)
            kept.push_back(instrument);
    }

    // This has to wait until both sets are full, because the unselected instrument that shares a
    // sound may come later in the kit than the selected one.
    for (const auto& sound : selectedSounds)
        if (unselectedSounds.count(sound) != 0)
            throw std::runtime_error("A selected instrument shares a sound with an unselected instrument. Select all "
                                     "instruments using that sound before sending.");
    return kept;
}

std::string kitExportName(const juce::String& kitName, const std::filesystem::path& kitFile)
{
    // "." or ".." would name the export's parent folder itself, so they fall
    // back to the kit file's stem and then to "kit".
    if (kitName.isNotEmpty())
    {
        const auto legal = juce::File::createLegalFileName(kitName);
        // A name that has nothing legal left gives "kit" at once, without trying the file's stem,
        // whereas "." and ".." go on to the stem. On no path is the result empty, "." or "..", so
        // it can serve as a folder name.
        if (legal.isEmpty())
            return "kit";
        if (legal != "." && legal != "..")
            return legal.toStdString();
    }
    if (!kitFile.empty())
    {
        const auto stem = usableFileName(juce::String::fromUTF8(kitFile.stem().string().c_str()));
        if (stem.isNotEmpty())
            return stem.toStdString();
    }
    return "kit";
}
} // namespace kovani::studio
