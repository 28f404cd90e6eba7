/*
 * Checks whether the enabled capture rows can be added to an existing kit, and returns the names
 * its sounds already use. The kit is parsed once; each row is then compared with the instrument of
 * the same name, and a census of mappings is filled from the kit first and the rows second. The
 * first conflict ends the check with a std::runtime_error carrying the message, so a returned list
 * means that no check refused. Sound files are opened only after those checks.
 */
#include "pluginhost/bulk/TargetKitCheck.h"

#include "common/Json.h"
#include "common/Text.h"
#include "platform/FileRead.h"
#include "pluginhost/bulk/BulkInstrumentTable.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace kovani::pluginhost
{
namespace
{
[[noreturn]] void refuseCapture(const juce::String& message)
{
    throw std::runtime_error(message.toStdString());
}

// A value that is not a string reads as empty text, so callers treat a malformed member like a
// missing one.
juce::String jsonTextOf(const rapidjson::Value& value)
{
    return value.IsString() ? juce::String::fromUTF8(value.GetString(), static_cast<int>(value.GetStringLength()))
                            : juce::String();
}

juce::String memberText(const rapidjson::Value& object, const char* name)
{
    const auto* member = findJsonMember(object, name);
    return member != nullptr ? jsonTextOf(*member) : juce::String();
}

const rapidjson::Value* memberArray(const rapidjson::Value& object, const char* name)
{
    const auto* member = findJsonMember(object, name);
    return member != nullptr && member->IsArray() ? member : nullptr;
}

// Only a regular file within the document cap, valid UTF-8 and valid JSON: a sound
// path may name anything, a FIFO or a device included.
bool readJsonFile(const juce::File& file, rapidjson::Document& document)
{
    const auto content = platform::readRegularFile(file.getFullPathName().toStdString(), platform::maxDocumentBytes);
    return content.problem == platform::FileReadProblem::none && isValidUtf8(content.bytes) &&
           !parseJson(document, content.bytes).IsError();
}

struct RowKeys
{
    juce::String instrument;   // K
    juce::String articulation; // A
    juce::String mapping;      // the shared mapping the row feeds, empty for none
};

// A row with a mapping key is matched by its mapping's pad name, any other row by its own name.
// Both texts are trimmed here because the comparisons below depend on it.
RowKeys keysOf(const BulkCaptureInstrument& row)
{
    return {(row.mappingGroup.isNotEmpty() ? row.mappingGroupName : row.name).trim(), row.articulation.trim(),
            capturegrouping::mappingId(row)};
}

int rowsFeeding(const juce::String& mapping, const std::vector<const BulkCaptureInstrument*>& rows)
{
    // Rows without a mapping would otherwise all match each other and look like one large group.
    if (mapping.isEmpty())
        return 0;
    int count = 0;
    for (const auto* row : rows)
        if (capturegrouping::mappingId(*row) == mapping)
            ++count;
    return count;
}

// The final range of an existing controller group must leave room for one more sound.
// The lower bound is compared as the number it is: a kit is outside input, and a bound
// past the integer range (1e10) has no integer to convert to.
bool finalRangeTooNarrow(const rapidjson::Value* range)
{
    // A missing or malformed range does not count as too narrow, so it never refuses a capture.
    if (range == nullptr || !range->IsArray() || range->Size() != 2 || !(*range)[0].IsNumber())
        return false;
    // IsInt guards GetInt, and other numbers are compared as doubles: 96.9 passes, while 97 and
    // 1e10 are too high.
    const auto& lower = (*range)[0];
    // Within the integer range, the same answer as the number's integer part compared with 97.
    return lower.IsInt() ? lower.GetInt() >= 97 : lower.GetDouble() >= 97.0;
}

// Looks for the row's articulation among the instrument's mappings, comparing case exactly. No
// match means that the row adds a new mapping, and nothing is refused.
void checkRowAgainstInstrument(const RowKeys& keys, const rapidjson::Value& instrument,
                               const std::vector<const BulkCaptureInstrument*>& rows)
{
    const auto* articulations = memberArray(instrument, "articulations");
    if (articulations == nullptr || keys.articulation.isEmpty())
        return;
    int matches = 0;
    const rapidjson::Value* range = nullptr;
    for (const auto& articulation : articulations->GetArray())
    {
        if (memberText(articulation, "mapping") != keys.articulation)
            continue;
        // Two or more rows feeding one mapping form a controller group, which cannot be merged
        // with sounds whose capture values the kit does not hold.
        if (rowsFeeding(keys.mapping, rows) >= 2)
            refuseCapture("Instrument '" + keys.instrument + "' already contains mapping '" + keys.articulation +
                          "'. Its original capture CC values are unknown. Remove or remap those sounds, or use another "
                          "instrument name, before capturing this CTRL group.");
        // Overwritten at each match, so the range tested after the loop belongs to the last
        // matching articulation.
        range = findJsonMember(articulation, "ctrlRange");
        ++matches;
    }
    // Two matches mean that the kit already has a controller group here; a single sound has no
    // group range to divide.
    if (matches >= 2 && finalRangeTooNarrow(range))
        refuseCapture("The final CTRL range for '" + keys.articulation +
                      "' must span at least 4% to add another sound. Widen it on the pads page before capturing.");
}

void checkRowsAgainstInstruments(const rapidjson::Value& instruments,
                                 const std::vector<const BulkCaptureInstrument*>& rows)
{
    for (const auto* row : rows)
    {
        const auto keys = keysOf(*row);
        bool matched = false;
        for (const auto& instrument : instruments.GetArray())
        {
            if (!memberText(instrument, "name").trim().equalsIgnoreCase(keys.instrument))
                continue;
            // The loop goes on after a match just to find a second instrument of that name, which
            // would leave the row's destination unclear. Names are compared trimmed and without
            // regard to case.
            if (matched)
                refuseCapture("More than one instrument is named '" + keys.instrument +
                              "'. Rename one before capturing into this kit.");
            matched = true;
            checkRowAgainstInstrument(keys, instrument, rows);
        }
    }
}

// Mapping texts and lower-cased instrument names, compared exactly.
struct MappingCensus
{
    // owners ties each mapping to the first instrument that used it; groupSizes counts the sounds
    // under each pair of instrument and mapping.
    std::map<std::string, std::string> owners;
    std::map<std::pair<std::string, std::string>, int> groupSizes;

    // False when another instrument owns the mapping already.
    bool add(const juce::String& instrument, const juce::String& mapping)
    {
        const auto owner = instrument.toLowerCase().toStdString();
        const auto key = mapping.toStdString();
        // emplace leaves an existing owner in place, so a later instrument cannot take a mapping
        // over. A refused sound is not counted.
        const auto [found, added] = owners.emplace(key, owner);
        if (!added && found->second != owner)
            return false;
        ++groupSizes[{owner, key}];
        return true;
    }

    // Only mappings with at least two sounds count, and then with all their sounds: sizes 1, 3 and
    // 2 give 5.
    int controllerGroupSounds() const
    {
        int total = 0;
        for (const auto& [group, size] : groupSizes)
            if (size >= 2)
                total += size;
        return total;
    }
};

// The result of add is ignored here, so a mapping that two of the kit's own instruments share does
// not stop the capture; the first one stays its owner.
void countKitMappings(const rapidjson::Value& instruments, MappingCensus& census)
{
    for (const auto& instrument : instruments.GetArray())
    {
        const auto name = memberText(instrument, "name").trim();
        if (const auto* articulations = memberArray(instrument, "articulations"))
            for (const auto& articulation : articulations->GetArray())
                if (const auto mapping = memberText(articulation, "mapping"); mapping.isNotEmpty())
                    census.add(name, mapping);
    }
}

// Must follow the count of the kit's mappings, so that a row clashes with an owner already in the
// kit as well as with an earlier row.
void addRowsToCensus(const std::vector<const BulkCaptureInstrument*>& rows, MappingCensus& census)
{
    for (const auto* row : rows)
    {
        const auto keys = keysOf(*row);
        if (keys.articulation.isNotEmpty() && !census.add(keys.instrument, keys.articulation))
            refuseCapture("Mapping '" + keys.articulation +
                          "' is assigned to different instruments. Use the same instrument name for sounds sharing a "
                          "mapping so the kit can be exported.");
    }
}

void addUsedName(const juce::File& kitFolder, const juce::String& path, juce::StringArray& names)
{
    if (path.isEmpty())
        return;
    const auto file = kitFolder.getChildFile(path);
    // Added before the file is read, so a missing or unreadable sound still reserves its file
    // name. The name stored inside is added as well when it differs by more than case.
    names.addIfNotAlreadyThere(file.getFileNameWithoutExtension(), true);
    rapidjson::Document project;
    if (!readJsonFile(file, project) || !project.IsObject())
        return;
    if (const auto name = memberText(project, "name"); name.isNotEmpty())
        names.addIfNotAlreadyThere(name, true);
}

// Collects from both places where a kit may list sounds: the articulations of its instruments and
// a top-level sounds array.
juce::StringArray collectUsedNames(const juce::File& kitFolder, const rapidjson::Value& kit)
{
    juce::StringArray names;
    if (const auto* instruments = memberArray(kit, "instruments"))
        for (const auto& instrument : instruments->GetArray())
            if (const auto* articulations = memberArray(instrument, "articulations"))
                for (const auto& articulation : articulations->GetArray())
                    addUsedName(kitFolder, memberText(articulation, "soundPath"), names);
    if (const auto* sounds = memberArray(kit, "sounds"))
        for (const auto& sound : sounds->GetArray())
            addUsedName(kitFolder, memberText(sound, "path"), names);
    return names;
}
} // namespace

juce::StringArray checkBulkCaptureTargetKit(const juce::File& kitFile, const std::vector<BulkCaptureInstrument>& rows)
{
    rapidjson::Document kit;
    if (!readJsonFile(kitFile, kit) || !kit.IsObject())
        refuseCapture("Could not read the destination kit before capture.");

    // Points into rows instead of copying them, so rows must stay unchanged during the check.
    // Disabled rows take no part.
    std::vector<const BulkCaptureInstrument*> enabled;
    for (const auto& row : rows)
        if (row.enabled)
            enabled.push_back(&row);

    MappingCensus census;
    if (const auto* instruments = memberArray(kit, "instruments"))
    {
        checkRowsAgainstInstruments(*instruments, enabled);
        countKitMappings(*instruments, census);
    }
    addRowsToCensus(enabled, census);
    // The total covers the kit and the new rows together. A row joining a mapping that had one
    // sound raises it by 2, because the first sound now counts too.
    if (census.controllerGroupSounds() > maxControllerGroupSounds)
        refuseCapture("This capture would exceed Kovani's limit of 16 sounds in CTRL groups. Reduce the selected "
                      "controller positions before capturing.");
    return collectUsedNames(kitFile.getParentDirectory(), kit);
}
} // namespace kovani::pluginhost
