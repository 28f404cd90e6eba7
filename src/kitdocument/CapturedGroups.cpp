/*
 * Adds one captured sound to a copy of a kit and returns the copy; the kit passed in is not
 * changed, so a refusal by exception leaves nothing half done. addCapturedSound finds or creates
 * the instrument, builds the articulation and takes its group key, which tells what it shares a
 * controller with. Without a list of captured sounds, a group that has ranges gives the newcomer
 * half of its last member's range. With a list, rearrangeGroup checks that the group holds just
 * those sounds, then sorts out their order and ranges.
 */
#include "kitdocument/CapturedGroups.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "common/Json.h"
#include "kitdocument/ControllerRanges.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/MappingGroupEdits.h"

namespace kitdocument
{
namespace
{
// Makes two spellings of a path comparable by making it absolute and folding "." and "..". It
// works on the text alone: symbolic links are not followed and the file need not exist.
std::filesystem::path identify(const std::filesystem::path& path)
{
    return std::filesystem::absolute(path).lexically_normal();
}

[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error(text);
}

rapidjson::Value text(const std::string& value, Allocator& allocator)
{
    return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

// name must come in trimmed, as stored names are trimmed before the comparison. The result refers
// into the copy's instrument array, so it does not outlast a change to that array.
rapidjson::Value& findOrAddInstrument(rapidjson::Document& copy, const std::string& name)
{
    auto& instruments = *instrumentsOf(copy);
    rapidjson::Value* found = nullptr;
    for (auto& instrument : instruments.GetArray())
    {
        const auto member = instrument.FindMember("name");
        if (member == instrument.MemberEnd() || !member->value.IsString())
            continue;
        if (juce::String::fromUTF8(member->value.GetString(), static_cast<int>(member->value.GetStringLength()))
                .trim()
                .toStdString() != name)
            continue;
        // Goes on searching after a match, because with two instruments of the same name there is
        // no telling which one is meant.
        if (found != nullptr)
            fail(fmt::format("More than one instrument is named '{}'. Rename one before capturing into this kit.",
                             name));
        found = &instrument;
    }
    if (found != nullptr)
        return *found;
    auto& allocator = copy.GetAllocator();
    rapidjson::Value instrument(rapidjson::kObjectType);
    instrument.AddMember("name", text(name, allocator), allocator);
    instrument.AddMember("articulations", rapidjson::Value(rapidjson::kArrayType), allocator);
    instrument.AddMember("studioId", text(juce::Uuid().toDashedString().toLowerCase().toStdString(), allocator),
                         allocator);
    instruments.PushBack(instrument, allocator);
    // PushBack moves the value and leaves the local one null, so the reference has to be to the
    // array's own element.
    return instruments[instruments.Size() - 1];
}

// Rebuilds the group of `key` so it holds exactly the captured sounds in list order.
void rearrangeGroup(rapidjson::Value& instrument, const std::string& key, const std::string& instrumentName,
                    const std::string& mapping, std::vector<CapturedGroupSound> list,
                    const std::filesystem::path& current, const std::filesystem::path& kitFile, Allocator& allocator)
{
    if (key.empty())
        fail("Controller capture ranges require an articulation mapping or shared group");
    const bool allValued = std::all_of(list.begin(), list.end(), [](const auto& s) { return s.controllerValue; });
    // Sorts only when every sound has a value. In a mixed list the given order stays and the
    // ranges are spread evenly.
    if (allValued)
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return *a.controllerValue < *b.controllerValue; });
    for (const auto& sound : list)
        if (sound.controllerValue && (*sound.controllerValue < 0 || *sound.controllerValue > 127))
            fail("Captured controller values must be between 0 and 127.");

    ControllerRangeList ranges;
    if (allValued)
    {
        std::vector<int> values;
        for (const auto& sound : list)
            values.push_back(*sound.controllerValue);
        ranges = kovani::pluginhost::controllerRangesFromCapturedValues(values);
    }
    else
    {
        // Fifty ranges of 2% fill the whole 100%, so a 51st would have no room.
        if (list.size() > 50)
            fail("A shared mapping can contain at most 50 sounds with CTRL ranges at least 2% wide.");
        ranges = evenControllerRanges(list.size());
    }

    // Leads from a sound's path to its index in the list, which is sorted by now. A failed emplace
    // means that the same file is listed twice.
    std::map<std::filesystem::path, std::size_t> byPath;
    for (std::size_t k = 0; k < list.size(); ++k)
        if (!byPath.emplace(identify(list[k].sound), k).second)
            fail("A captured sound occurs more than once in the controller group");
    if (byPath.find(current) == byPath.end())
        fail("The current sound is missing from its captured controller group");

    auto& articulations = instrument["articulations"];
    // recorded[k] is where sound k of the list stands among the articulations, or -1 while it has
    // not been seen. positions holds the same places in ascending order.
    std::vector<int> recorded(list.size(), -1);
    std::vector<rapidjson::SizeType> positions;
    for (rapidjson::SizeType a = 0; a < articulations.Size(); ++a)
    {
        if (mappingGroupKey(articulations[a]) != key)
            continue;
        const auto sound =
            identify(resolveKitFilePath(std::filesystem::path(jsonTextMember(articulations[a], "soundPath")), kitFile));
        const auto entry = byPath.find(sound);
        // A group member that is not in the list is refused, because its range would overlap the
        // new ones or it would have to be dropped.
        if (entry == byPath.end())
            fail(mapping.empty()
                     ? fmt::format("Instrument '{}' already contains sounds in this shared group. Remove or regroup "
                                   "them before capturing this controller group.",
                                   instrumentName)
                     : fmt::format("Instrument '{}' already contains sounds mapped to '{}'. Remove or remap them "
                                   "before capturing this controller group.",
                                   instrumentName, mapping));
        if (recorded[entry->second] >= 0)
            fail("A captured sound is already present more than once in this mapping");
        recorded[entry->second] = static_cast<int>(a);
        positions.push_back(a);
    }
    // Each listed sound is counted at most once, so a smaller number means that at least one is
    // missing from the instrument.
    if (positions.size() < list.size())
        fail("A previously captured controller sound is no longer in the destination instrument");

    // All members are copied out before any is overwritten, as a target place may hold a sound
    // still needed. If sounds A, B and C stand at 5, 2 and 7, the places 2, 5 and 7 receive A, B
    // and C, and the articulations in between stay put.
    std::vector<rapidjson::Value> sounds;
    for (std::size_t k = 0; k < list.size(); ++k)
        sounds.emplace_back(articulations[static_cast<rapidjson::SizeType>(recorded[k])], allocator);
    for (std::size_t k = 0; k < list.size(); ++k)
        articulations[positions[k]] = sounds[k];
    for (std::size_t k = 0; k < positions.size(); ++k)
    {
        auto& member = articulations[positions[k]];
        // A sound alone in its group needs no range. Otherwise place k now holds sound k of the
        // list, so it takes range k.
        if (positions.size() == 1)
            member.RemoveMember("ctrlRange");
        else
            setControllerRange(member, ranges[k].first, ranges[k].second, allocator);
    }
}
} // namespace

rapidjson::Document addCapturedSound(const rapidjson::Document& kit, const std::filesystem::path& kitFile,
                                     const std::filesystem::path& soundProject, const juce::String& instrumentNameText,
                                     const juce::String& mappingText, const std::vector<CapturedGroupSound>& group,
                                     const juce::String& sharedGroupText)
{
    if (!validate(kit))
        fail("This kit needs conversion before it can be edited");
    const auto instrumentName = instrumentNameText.trim().toStdString();
    const auto mapping = mappingText.trim().toStdString();
    const auto sharedGroup = sharedGroupText.trim().toStdString();
    if (instrumentName.empty())
        fail("The captured articulation needs an instrument name");
    std::error_code error;
    if (soundProject.empty() || !std::filesystem::is_regular_file(soundProject, error))
        fail("The captured sound file does not exist");
    if (const auto project = readJsonDocument(soundProject); !project->IsObject())
        fail("The captured file is not a sound project");

    rapidjson::Document copy;
    copy.CopyFrom(kit, copy.GetAllocator());
    auto& allocator = copy.GetAllocator();
    auto& instrument = findOrAddInstrument(copy, instrumentName);

    rapidjson::Value articulation(rapidjson::kObjectType);
    articulation.AddMember("soundPath", text(makeKitRelativePath(soundProject, kitFile).string(), allocator),
                           allocator);
    articulation.AddMember("color", text({}, allocator), allocator);
    articulation.AddMember("mapping", text(mapping, allocator), allocator);
    // The shared group counts only without a mapping; when both are given, the mapping wins.
    if (mapping.empty())
        setMappingGroup(articulation, sharedGroup, allocator);
    // Taken from the built articulation, after its mapping or group is set, so that it is formed
    // in the same way as the keys of the stored ones.
    const auto key = mappingGroupKey(articulation);

    auto& articulations = instrument["articulations"];
    int last = -1;
    bool ranged = false;
    // An empty key means that the sound stands alone. The loop then does not run, and the range is
    // not split.
    for (rapidjson::SizeType a = 0; a < articulations.Size() && !key.empty(); ++a)
        if (mappingGroupKey(articulations[a]) == key)
        {
            last = static_cast<int>(a);
            ranged = ranged || articulations[a].HasMember("ctrlRange");
        }
    if (group.empty() && ranged)
    {
        const auto [lower, upper] = articulationControllerRange(instrument, last);
        // A width of 4 is the least that leaves each half 2 wide. A range from 40 to 100 is split
        // at 70: the old sound keeps 40 to 70 and the new one gets 70 to 100.
        if (upper - lower < 4)
            fail("The destination controller range is too narrow. Widen it before adding another sound.");
        const int mid = (lower + upper) / 2;
        setControllerRange(articulations[static_cast<rapidjson::SizeType>(last)], lower, mid, allocator);
        setControllerRange(articulation, mid, upper, allocator);
    }
    // Comes before rearrangeGroup, which counts the new sound among the group's members and would
    // otherwise report one as missing.
    articulations.PushBack(articulation, allocator);

    if (!group.empty())
        rearrangeGroup(instrument, key, instrumentName, mapping, group, identify(soundProject), kitFile, allocator);

    assignInstrumentImages(copy, juce::File(juce::String::fromUTF8(kitFile.string().c_str())));
    return copy;
}
} // namespace kitdocument
