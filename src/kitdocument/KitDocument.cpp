/*
 * Reads, checks and writes kit documents, and defines how articulations form mapping groups. Text
 * is parsed into a document whose root must be an object; validate() then accepts either the older
 * form with sounds or the current one with instruments, and throws a sentence naming the first
 * problem found. Group membership and controller ranges are computed by public functions that the
 * validation itself uses, so both follow the same rules. No state is kept between calls.
 */
#include "kitdocument/KitDocument.h"

#include <set>
#include <stdexcept>
#include <string_view>

#include <juce_core/juce_core.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/Json.h"
#include "common/Files.h"
#include "platform/FileRead.h"

namespace kitdocument
{
namespace
{
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string fileNameOf(const std::filesystem::path& file)
{
    return file.filename().string();
}

bool isLowerCaseDashedUuid(const rapidjson::Value& text)
{
    return text.IsString() && isLowerCaseDashedUuidText(std::string_view(text.GetString(), text.GetStringLength()));
}

std::string groupLabel(const std::string& instrumentLabel, const std::string& mapping)
{
    if (mapping.empty())
        return instrumentLabel + ", unmapped group";
    return instrumentLabel + ", mapping '" + mapping + "'";
}

// The older form stores the file under "path"; the two articulation members are refused so that a
// sound cannot be read in both ways.
void validateOlderSound(const rapidjson::Value& sound, const std::string& label)
{
    requireText(sound, "path", label, false);
    requireText(sound, "color", label, true);
    if (sound.HasMember("soundPath") || sound.HasMember("mapping"))
        throw std::runtime_error(label + " mixes old sound properties with articulation properties.");
}

// Expects articulations that are already known to be objects with text mappings, because members
// are looked up here without further type checks.
void validateMappingGroups(const rapidjson::Value& instrument, const std::string& label)
{
    const auto& articulations = instrument["articulations"];
    // Marks articulations whose group is done, so a group is checked once, from its first member.
    // With mappings "36", "38", "36", index 0 covers 0 and 2, index 1 covers itself, and index 2
    // is skipped.
    std::vector<bool> visited(articulations.Size(), false);
    for (rapidjson::SizeType index = 0; index < articulations.Size(); ++index)
    {
        if (visited[index])
            continue;
        const auto members = mappingGroupMembers(instrument, static_cast<std::int32_t>(index));
        const auto group = groupLabel(label, articulationMapping(articulations[index]));
        // Ranges are whole percentages, at least one wide and laid end to end from 0 to at most
        // 100, so no more than 100 can fit. The limit also holds for groups without ranges.
        if (members.size() > 100)
            throw std::runtime_error(group + " cannot contain more than 100 controller ranges.");

        std::size_t withRange = 0;
        for (const auto member : members)
        {
            visited[member] = true;
            const auto& articulation = articulations[member];
            if (!articulation.HasMember("ctrlRange"))
                continue;
            const auto articulationLabel = label + ", articulation " + std::to_string(member + 1);
            if (members.size() < 2)
                throw std::runtime_error(articulationLabel +
                                         ": controller ranges require at least two sounds in the same mapping group.");
            ControllerRange range;
            if (!readControllerRange(articulation, range))
                throw std::runtime_error(
                    articulationLabel +
                    ".ctrlRange must contain two whole percentages with 0 <= lower < upper <= 100.");
            ++withRange;
        }
        // Zero is allowed, meaning that the group saves no ranges; a partly filled group would
        // leave some sounds without a place in the sequence.
        if (withRange != 0 && withRange != members.size())
            throw std::runtime_error(group + " must save ctrlRange for every sound or omit it for every sound.");
        std::vector<ControllerRange> ranges;
        if (withRange != 0 && !readGroupControllerRanges(articulations, members, ranges))
            throw std::runtime_error(group +
                                     " must start at 0% and have consecutive controller ranges in articulation order.");
    }
}

// The identities set is shared by all instruments of one validate() call, which is how a duplicate
// studioId is noticed across instruments.
void validateInstrument(const rapidjson::Value& instrument, const std::string& label, std::set<std::string>& identities)
{
    requireText(instrument, "name", label, true);
    requireText(instrument, "studioId", label, true);
    if (const auto* studioId = findJsonMember(instrument, "studioId"))
    {
        if (!isLowerCaseDashedUuid(*studioId))
            throw std::runtime_error(label + ".studioId must be a UUID.");
        // Exact comparison is enough, since the check above admits just the lower-case spelling of
        // a UUID.
        if (!identities.emplace(studioId->GetString(), studioId->GetStringLength()).second)
            throw std::runtime_error("Two instruments have the same Studio identity.");
    }
    requireText(instrument, "image", label, true);
    requireText(instrument, "imagePath", label, true);
    if (const auto* link = findJsonMember(instrument, "linkCtrlRanges"); link != nullptr && !link->IsBool())
        throw std::runtime_error(label + ".linkCtrlRanges must be true or false.");

    const auto* articulations = findJsonMember(instrument, "articulations");
    if (articulations == nullptr || !articulations->IsArray())
        throw std::runtime_error(label + ".articulations must be an array.");

    for (rapidjson::SizeType index = 0; index < articulations->Size(); ++index)
    {
        const auto articulationLabel = label + ", articulation " + std::to_string(index + 1);
        const auto& articulation = (*articulations)[index];
        // Must come first, as the member lookups that follow need an object.
        requireObject(articulation, articulationLabel);
        requireText(articulation, "soundPath", articulationLabel, false);
        requireText(articulation, "mapping", articulationLabel, false);
        requireText(articulation, "mappingGroup", articulationLabel, true);
        requireText(articulation, "color", articulationLabel, true);
    }
    // When both mapping and mappingGroup are empty the key is empty too, the same as with no group
    // at all, so a saved group name has to contain something.
    for (rapidjson::SizeType index = 0; index < articulations->Size(); ++index)
    {
        const auto* group = findJsonMember((*articulations)[index], "mappingGroup");
        if (group != nullptr && (!group->IsString() || group->GetStringLength() == 0))
            throw std::runtime_error(label + ", articulation " + std::to_string(index + 1) +
                                     ".mappingGroup must be nonempty text.");
    }
    // Runs last because it relies on the member types checked by both loops above.
    validateMappingGroups(instrument, label);
}
} // namespace

// A leading UTF-8 byte order mark is dropped before parsing. The file name serves just for the
// error text, and a valid JSON array or number is refused like broken JSON, since callers look up
// members on the root.
rapidjson::Document parseJsonText(std::string_view text, const std::string& fileName)
{
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());

    rapidjson::Document document;
    if (parseJson(document, text).IsError() || !document.IsObject())
        throw std::runtime_error("Invalid JSON in " + fileName);
    return document;
}

rapidjson::Document readJsonFile(const std::filesystem::path& file)
{
    const auto name = fileNameOf(file);
    // A FIFO, a device or a huge file is refused before it can block or fill memory.
    const auto content = kovani::platform::readRegularFile(file, kovani::platform::maxDocumentBytes);
    if (content.problem == kovani::platform::FileReadProblem::tooLarge)
        throw std::runtime_error("Cannot read " + name + ": it is larger than " +
                                 std::to_string(kovani::platform::maxDocumentBytes / (1024 * 1024)) + " MB.");
    if (content.problem != kovani::platform::FileReadProblem::none)
        throw std::runtime_error("Cannot read " + name);
    return parseJsonText(content.bytes, name);
}

// Accept fails for values that JSON cannot express, such as a NaN or infinite number. The result
// is built with an explicit length.
std::string serializeJson(const rapidjson::Value& document, const std::string& fileName)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    if (!document.Accept(writer))
        throw std::runtime_error("Cannot serialize " + fileName);
    return {buffer.GetString(), buffer.GetSize()};
}

void writeJsonFile(const std::filesystem::path& file, const rapidjson::Value& document)
{
    const auto name = fileNameOf(file);
    // Serialized completely before the file is touched, so a failure here leaves the saved file as
    // it was.
    const auto text = serializeJson(document, name);
    // Never truncate the kit in place: a crash or full disk mid-write would lose it.
    const auto result = replaceFile(file, text);
    if (result.status != kovani::platform::ReplaceStatus::done)
        throw std::runtime_error(withSystemReason("Cannot save " + name, result.error));
}

// Accepts 36 characters with dashes at indexes 8, 13, 18 and 23 and lower-case hexadecimal digits
// elsewhere. Upper-case digits are refused, which leaves one spelling for each identity.
bool isLowerCaseDashedUuidText(std::string_view text)
{
    // Checked byte by byte: juce::Uuid writes past its buffer for some non-ASCII text.
    if (text.size() != 36)
        return false;
    bool allZero = true;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
        {
            if (c != '-')
                return false;
            continue;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
        allZero = allZero && c == '0';
    }
    // A UUID made of zeros alone is the null UUID and identifies nothing, so it is refused despite
    // its correct shape.
    return !allZero;
}

// RapidJSON keeps repeated names, and a lookup returns the first of them, so the others would be
// silently ignored. Just the object's own members are compared, not those of nested objects.
void requireObject(const rapidjson::Value& value, const std::string& label)
{
    if (!value.IsObject())
        throw std::runtime_error(label + " must be an object.");
    std::set<std::string> names;
    for (const auto& member : value.GetObject())
        if (!names.emplace(member.name.GetString(), member.name.GetStringLength()).second)
            throw std::runtime_error(label + " contains a repeated property.");
}

// Optional excuses a missing member, not a wrong type: a number is refused either way. Empty text
// passes.
void requireText(const rapidjson::Value& object, const char* member, const std::string& label, bool optional)
{
    const auto* value = findJsonMember(object, member);
    if ((value == nullptr && !optional) || (value != nullptr && !value->IsString()))
        throw std::runtime_error(label + "." + member + " must be text.");
}

// Returns true for the current form and false for the older one, so false is not a failure;
// problems are thrown.
bool validate(const rapidjson::Value& root)
{
    requireObject(root, "Kit");
    const auto* sounds = findJsonMember(root, "sounds");
    const auto* instruments = findJsonMember(root, "instruments");
    // The two tests are equal when both members are missing or both are present, and either case
    // is refused.
    if ((sounds == nullptr) == (instruments == nullptr))
        throw std::runtime_error("The kit must contain either sounds or instruments, but not both.");

    const bool current = instruments != nullptr;
    const auto& elements = current ? *instruments : *sounds;
    if (!elements.IsArray())
        throw std::runtime_error(current ? "Kit.instruments must be an array." : "Kit.sounds must be an array.");

    std::set<std::string> identities;
    for (rapidjson::SizeType index = 0; index < elements.Size(); ++index)
    {
        const auto label = (current ? "Instrument " : "Sound ") + std::to_string(index + 1);
        requireObject(elements[index], label);
        if (current)
            validateInstrument(elements[index], label, identities);
        else
            validateOlderSound(elements[index], label);
    }
    return current;
}

std::string articulationMapping(const rapidjson::Value& articulation)
{
    return jsonTextMember(articulation, "mapping");
}

std::string articulationMappingGroup(const rapidjson::Value& articulation)
{
    return jsonTextMember(articulation, "mappingGroup");
}

// A mapping takes precedence, and mappingGroup counts just when the mapping is empty. The prefixes
// keep the two apart: mapping "a" gives "mapping:a" and group "a" gives "group:a". An empty key
// means that the articulation stands alone.
std::string makeMappingGroupKey(const std::string& mapping, const std::string& mappingGroup)
{
    if (!mapping.empty())
        return "mapping:" + mapping;
    if (!mappingGroup.empty())
        return "group:" + mappingGroup;
    return {};
}

std::string mappingGroupKey(const rapidjson::Value& articulation)
{
    return makeMappingGroupKey(articulationMapping(articulation), articulationMappingGroup(articulation));
}

// Returns the indexes in ascending order, the given one included; an invalid index gives an empty
// list.
std::vector<std::uint32_t> mappingGroupMembers(const rapidjson::Value& instrument, std::int32_t articulationIndex)
{
    const auto* articulations = findJsonMember(instrument, "articulations");
    if (articulations == nullptr || !articulations->IsArray() || articulationIndex < 0 ||
        static_cast<rapidjson::SizeType>(articulationIndex) >= articulations->Size())
        return {};

    const auto index = static_cast<std::uint32_t>(articulationIndex);
    const auto key = mappingGroupKey((*articulations)[index]);
    // Articulations with an empty key do not form a group together, although their keys are equal.
    if (key.empty())
        return {index};

    std::vector<std::uint32_t> members;
    for (rapidjson::SizeType other = 0; other < articulations->Size(); ++other)
        if (mappingGroupKey((*articulations)[other]) == key)
            members.push_back(other);
    return members;
}

// The range is assigned before its limits are tested, so it may hold unusable values when the
// result is false.
bool readControllerRange(const rapidjson::Value& articulation, ControllerRange& range)
{
    const auto* value = findJsonMember(articulation, "ctrlRange");
    if (value == nullptr || !value->IsArray() || value->Size() != 2 || !(*value)[0].IsInt() || !(*value)[1].IsInt())
        return false;
    range = {(*value)[0].GetInt(), (*value)[1].GetInt()};
    return 0 <= range.first && range.first < range.second && range.second <= 100;
}

// Each range must begin where the previous one ended, in the order of members: 0-40 then 40-100
// passes, while 0-40 then 41-100 fails because 41 is not the expected 40. The last range may end
// below 100. On failure, ranges holds those accepted so far.
bool readGroupControllerRanges(const rapidjson::Value& articulations, const std::vector<std::uint32_t>& members,
                               std::vector<ControllerRange>& ranges)
{
    ranges.clear();
    // With no members there is nothing to read, so even a value that is not an array succeeds with
    // empty ranges.
    if (!articulations.IsArray())
        return members.empty();
    std::int32_t expectedLower = 0;
    for (const auto member : members)
    {
        if (member >= articulations.Size())
            return false;
        ControllerRange range;
        if (!readControllerRange(articulations[member], range) || range.first != expectedLower)
            return false;
        ranges.push_back(range);
        expectedLower = range.second;
    }
    return true;
}
} // namespace kitdocument
