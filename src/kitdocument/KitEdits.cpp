/*
 * Prepares, changes and writes a kit held as a RapidJSON document, resolves the paths it names and
 * works out the pad grid. Changes are made in memory with the document's own allocator and reach
 * the disk only through writeKitFile. Preparing, naming, assigning identities and writing all run
 * the schema gate, and the first three also refuse the older form, so their loops can rely on an
 * instruments array. Moving an instrument checks just that array and the two indexes. Grid
 * functions are pure integer arithmetic and share one layout, so drawing and dropping can agree.
 */
#include "kitdocument/KitEdits.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include "common/Json.h"
#include "common/Text.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/SoundProjectSummary.h"
#include "common/Files.h"

namespace kitdocument
{
namespace
{
std::filesystem::path homeFolder()
{
    // An empty HOME counts as unset; otherwise "~/x" would turn into a path relative to the
    // working directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString();
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string trimmed(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())).trim().toStdString();
}

void addMember(rapidjson::Value& object, const char* name, const std::string& text,
               rapidjson::Document::AllocatorType& allocator)
{
    // AddMember does not look for an existing key, so callers must check first or the object ends
    // up with the name twice. The key is copied into the allocator and need not outlive the call.
    object.AddMember(rapidjson::Value(name, allocator), jsonString(text, allocator), allocator);
}
} // namespace

std::filesystem::path resolveKitFilePath(const std::filesystem::path& path, const std::filesystem::path& kitFile)
{
    const auto text = path.string();
    if (text.empty())
        return path;
    if (text == "~")
        return homeFolder();
    // Both characters are cut off: joining "/x" would be joining an absolute path, which replaces
    // the home folder instead of extending it. "~name/x" does not match and is treated as an
    // ordinary relative path.
    if (text.rfind("~/", 0) == 0)
        return homeFolder() / text.substr(2);
    if (path.has_root_directory() || kitFile.empty())
        return path;
    return kitFile.parent_path() / path;
}

std::filesystem::path makeKitRelativePath(const std::filesystem::path& path, const std::filesystem::path& kitFile)
{
    if (kitFile.empty() || path.empty())
        return path;
    std::error_code first;
    std::error_code second;
    // Both sides have their links resolved before the comparison, because lexically_relative
    // compares only the text. With the kit in /kits/A, the sound /kits/B/s gives "../B/s".
    const auto a = std::filesystem::weakly_canonical(path, first);
    const auto b = std::filesystem::weakly_canonical(kitFile.parent_path(), second);
    if (first || second)
        return path;
    return a.lexically_relative(b);
}

const rapidjson::Value& articulationsOf(const rapidjson::Value& instrument)
{
    // Static, so the returned reference stays valid after the call. A reference to a real array
    // lives only as long as that part of the document is unchanged.
    static const rapidjson::Value empty(rapidjson::kArrayType);
    const auto* articulations = findJsonMember(instrument, "articulations");
    return articulations != nullptr && articulations->IsArray() ? *articulations : empty;
}

std::vector<std::filesystem::path> missingSoundFiles(const rapidjson::Value& instrument,
                                                     const std::filesystem::path& kitFile)
{
    std::vector<std::filesystem::path> missing;
    for (const auto& articulation : articulationsOf(instrument).GetArray())
    {
        const auto soundPath = jsonTextMember(articulation, "soundPath");
        if (isBlank(soundPath))
            continue;
        const auto located = resolveKitFilePath(soundPath, kitFile);
        std::error_code error;
        // With the error code overload a path that cannot be queried counts as missing instead of
        // throwing.
        if (!std::filesystem::is_regular_file(located, error))
            missing.push_back(located);
    }
    return missing;
}

rapidjson::Value* instrumentsOf(rapidjson::Value& kit)
{
    if (!kit.IsObject())
        return nullptr;
    const auto found = kit.FindMember("instruments");
    return found != kit.MemberEnd() && found->value.IsArray() ? &found->value : nullptr;
}

const rapidjson::Value* instrumentsOf(const rapidjson::Value& kit)
{
    // Casting const away is sound because the other overload only looks the member up, and the
    // result is const again.
    return instrumentsOf(const_cast<rapidjson::Value&>(kit));
}

void prepareKitDocument(rapidjson::Document& kit, const std::filesystem::path& kitFile)
{
    if (!kit.IsObject())
        throw std::runtime_error("Invalid kit document");
    auto& allocator = kit.GetAllocator();
    // Only an absent name is filled in; a blank one stays. "/kits/Rock.k-studio-kit" gives "Rock".
    if (!kit.HasMember("name"))
        addMember(kit, "name", kitFile.empty() ? std::string("Untitled Kit") : kitFile.stem().string(), allocator);
    // A kit with "sounds" gets no empty instruments array, so the gate below still sees the older
    // form and refuses it. Members added up to here stay in the document even when that check
    // throws.
    if (!kit.HasMember("instruments") && !kit.HasMember("sounds"))
        kit.AddMember("instruments", rapidjson::Value(rapidjson::kArrayType), allocator);
    if (!validate(kit))
        throw std::runtime_error("This kit needs conversion before it can be edited");
}

std::string kitSaveFailure(const std::filesystem::path& kitFile, const std::error_code& reason)
{
    // Every edit of a kit in a read-only folder ends here: the reason and the way out
    // are worth more than the path alone.
    return withSystemReason("Could not save kit: " + kitFile.string(), reason) +
           " Use Save Kit As... to save the kit in another folder.";
}

void writeKitFile(const std::filesystem::path& kitFile, const rapidjson::Value& kit)
{
    if (kitFile.empty())
        throw std::runtime_error("Kit file is not set");
    // Only the exception matters here: the result is ignored, so a valid kit in the older form is
    // written too. An invalid kit stops before the file is touched.
    validate(kit);
    const auto text = withCrLfLineEnds(jsonToString(kit));
    const auto result = replaceFile(kitFile, text);
    if (result.status != kovani::platform::ReplaceStatus::done)
        throw std::runtime_error(kitSaveFailure(kitFile, result.error));
}

bool assignInstrumentIdentities(rapidjson::Document& kit)
{
    if (!validate(kit))
        throw std::runtime_error("Convert the kit before assigning instrument identities.");
    bool added = false;
    for (auto& instrument : instrumentsOf(kit)->GetArray())
    {
        // Any existing member is kept, whatever its value, so identities stay stable and a second
        // run returns false.
        if (instrument.HasMember("studioId"))
            continue;
        addMember(instrument, "studioId", juce::Uuid().toDashedString().toLowerCase().toStdString(),
                  kit.GetAllocator());
        added = true;
    }
    return added;
}

std::string soundNameFromPath(std::string_view soundPath)
{
    std::string text(soundPath);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (const auto slash = text.rfind('/'); slash != std::string::npos)
        text.erase(0, slash + 1);
    // Runs after the folders are cut off, so a dot in a folder name does no harm.
    // "a.b\Snare.01.wav" gives "Snare.01", and ".wav" gives an empty text.
    if (const auto dot = text.rfind('.'); dot != std::string::npos)
        text.erase(dot);
    return text;
}

bool assignInstrumentNames(rapidjson::Document& kit, const std::filesystem::path& kitFile)
{
    if (!validate(kit))
        throw std::runtime_error("Convert the kit to instruments before assigning instrument names.");
    bool named = false;
    auto& instruments = *instrumentsOf(kit);
    for (rapidjson::SizeType i = 0; i < instruments.Size(); ++i)
    {
        auto& instrument = instruments[i];
        if (const auto* name = findJsonMember(instrument, "name");
            name != nullptr && name->IsString() && !isBlank({name->GetString(), name->GetStringLength()}))
            continue;

        std::string candidate;
        // Only the first articulation with a non-blank path is asked; the break ends the loop even
        // if that sound yields no name.
        for (const auto& articulation : instrument["articulations"].GetArray())
        {
            const auto soundPath = jsonTextMember(articulation, "soundPath");
            if (isBlank(soundPath))
                continue;
            // Without a kit file a relative path has no known folder. It stays empty here, so no
            // project is looked up in the working directory and the name comes from the path text.
            const std::filesystem::path located = soundPath[0] == '~' || soundPath[0] == '/' || !kitFile.empty()
                                                      ? resolveKitFilePath(soundPath, kitFile)
                                                      : std::filesystem::path();
            if (!located.empty())
                candidate = readSoundProjectSummary(located).name.value_or("");
            if (trimmed(candidate).empty())
                candidate = soundNameFromPath(soundPath);
            break;
        }
        if (trimmed(candidate).empty())
            candidate = "Instrument " + std::to_string(i + 1);

        // An existing blank or non-text name is overwritten in place, since adding would leave two
        // members with that key.
        if (auto found = instrument.FindMember("name"); found != instrument.MemberEnd())
            found->value = jsonString(candidate, kit.GetAllocator());
        else
            addMember(instrument, "name", candidate, kit.GetAllocator());
        named = true;
    }
    return named;
}

std::string colourText(std::uint32_t argb)
{
    return fmt::format("{:x}", argb);
}

std::uint32_t parseColourText(std::string_view text)
{
    std::uint32_t value = 0;
    for (const char c : text)
    {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // Bits shifted past 32 drop out of the unsigned value: "#1ff3388ff" gives 0xff3388ff. A
        // text without hex digits gives 0.
        if (digit >= 0)
            value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

int primaryArticulation(const rapidjson::Value& instrument)
{
    const auto* articulations = findJsonMember(instrument, "articulations");
    if (articulations == nullptr || !articulations->IsArray() || articulations->Empty())
        return -1;
    for (rapidjson::SizeType a = 0; a < articulations->Size(); ++a)
        if (!jsonTextMember((*articulations)[a], "soundPath").empty())
            return static_cast<int>(a);
    return 0;
}

void moveInstrumentTo(rapidjson::Document& kit, std::size_t from, std::size_t to)
{
    auto* instruments = instrumentsOf(kit);
    if (instruments == nullptr || from >= instruments->Size() || to >= instruments->Size())
        throw std::runtime_error("Sound index is out of range");
    if (from == to)
        return;
    auto& allocator = kit.GetAllocator();
    rapidjson::Value reordered(rapidjson::kArrayType);
    reordered.Reserve(instruments->Size(), allocator);
    // Moving leaves a null in the old slot, which the loop skips. PushBack also takes its argument
    // over, so no instrument is deep-copied.
    rapidjson::Value moved(std::move((*instruments)[static_cast<rapidjson::SizeType>(from)]));
    for (std::size_t j = 0; j < instruments->Size(); ++j)
    {
        if (j == from)
            continue;
        auto& element = (*instruments)[static_cast<rapidjson::SizeType>(j)];
        // Moving down places the instrument before the element at the target, moving up places it
        // after. For A B C D, 3 to 1 gives A D B C, and 0 to 2 gives B C A D.
        if (j == to && to < from)
        {
            reordered.PushBack(moved, allocator);
            reordered.PushBack(element, allocator);
        }
        else if (j == to)
        {
            reordered.PushBack(element, allocator);
            reordered.PushBack(moved, allocator);
        }
        else
            reordered.PushBack(element, allocator);
    }
    *instruments = std::move(reordered);
}

// Must match the order moveInstrumentTo produces, so that a stored index still means the same
// instrument. For a move from 0 to 2, index 1 becomes 0, 2 becomes 1 and 3 stays.
std::size_t movedInstrumentIndex(std::size_t x, std::size_t from, std::size_t to)
{
    if (x == from)
        return to;
    if (from < x && x <= to)
        return x - 1;
    if (to <= x && x < from)
        return x + 1;
    return x;
}

PadGrid padGrid(int containerWidth)
{
    PadGrid grid;
    // Gaps are 8 wide, and adding one to the width lets each column count as cell plus gap. A
    // second column appears at 496, where both cells are 244 wide; past eight columns the cells
    // grow instead.
    grid.columns = containerWidth < 244 ? 1 : std::min((containerWidth + 8) / 252, 8);
    grid.columns = std::max(grid.columns, 1);
    const int inner = containerWidth + 8 - 8 * grid.columns;
    grid.cell = std::max(inner / grid.columns, 1);
    // Half of what the division left over. Width 762 gives 3 columns of 248 with 2 left, so the
    // margin is 1.
    grid.margin = (inner - grid.columns * grid.cell) / 2;
    return grid;
}

int padDropSlot(int containerWidth, int padCount, int padHeight, int x, int y)
{
    const auto grid = padGrid(containerWidth);
    int nearest = 0;
    auto nearestDistance = std::numeric_limits<std::int64_t>::max();
    for (int k = 0; k < padCount; ++k)
    {
        const int sx = grid.margin + (k % grid.columns) * (grid.cell + 8);
        const int sy = (k / grid.columns) * (padHeight + 8);
        // The 4 on each side halves the gap, and the upper bounds are exclusive, so neighbouring
        // areas meet without overlapping. At width 500 slot 0 covers x from -4 to 249 and slot 1
        // starts at 250.
        if (x >= sx - 4 && x < sx - 4 + grid.cell + 8 && y >= sy - 4 && y < sy - 4 + std::max(padHeight + 8, 0))
            return k;
        // Squared distances are summed in 64 bits, as they could overflow an int for far-off
        // points.
        const std::int64_t dx = x - (sx + grid.cell / 2);
        const std::int64_t dy = y - (sy + padHeight / 2);
        const auto distance = dx * dx + dy * dy;
        // Strictly less, so the lower slot wins a tie. Without pads the result is 0, which callers
        // must not take for an existing pad.
        if (distance < nearestDistance)
        {
            nearestDistance = distance;
            nearest = k;
        }
    }
    return nearest;
}
} // namespace kitdocument
