/*
 * Gives each row of a bulk capture a file name that differs from the others and from the existing
 * sounds, ignoring case. Base names are collected and counted first, then a base that repeats or
 * is already in use gets the note and controller value appended, and a running number settles what
 * still clashes. Each chosen name joins the taken set at once, so earlier rows limit what later
 * rows can get.
 */
#include "pluginhost/bulk/CapturedSoundNames.h"
#include "pluginhost/bulk/SoundTableRules.h"

#include <map>
#include <set>
#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
bool forbidden(juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || juce::String("<>:\"/\\|?*").containsChar(c);
}

bool reservedStem(const juce::String& candidate)
{
    // Windows reserves a device name with an extension too, so only the part before the first dot
    // counts: "con.old" is reserved, "console" is not.
    const auto stem = candidate.upToFirstOccurrenceOf(".", false, false).toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.length() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

juce::String baseName(const BulkCaptureInstrument& row)
{
    // The articulation names the sound only when the row has no mapping group.
    const auto articulation = trimName(row.articulation);
    return sanitiseCapturedSoundName(row.mappingGroup.isEmpty() && articulation.isNotEmpty() ? articulation : row.name,
                                     {});
}

juce::String noteSuffix(const BulkCaptureInstrument& row)
{
    auto suffix = "-note-" + juce::String(row.midiNote);
    if (row.controllerValue)
        suffix << "-cc-" << *row.controllerValue;
    return suffix;
}
} // namespace

juce::String sanitiseCapturedSoundName(const juce::String& name, const juce::String& suffix)
{
    // Signed, so a suffix longer than 180 bytes gives a negative budget that admits no character,
    // where an unsigned one would wrap to a huge value.
    const auto budget = 180 - static_cast<long long>(suffix.getNumBytesAsUTF8());
    juce::String result;
    long long used = 0;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        const juce::juce_wchar piece = forbidden(c) ? '-' : c;
        const auto bytes = static_cast<long long>(juce::CharPointer_UTF8::getBytesRequiredFor(piece));
        if (used + bytes > budget)
            break;
        used += bytes;
        result += juce::String::charToString(piece);
    }
    // Trimmed after the cut, because cutting can leave a space or dot at the end.
    result = trimName(result).trimCharactersAtEnd(" .");
    if (result.isEmpty())
        result = "Sound";
    // Checked with the suffix, as "CON-note-38" is not reserved while "CON" is. The underscore
    // changes the stem, so the call repeats once at most.
    const auto candidate = result + suffix;
    if (reservedStem(candidate))
        return sanitiseCapturedSoundName("_" + result, suffix);
    return candidate;
}

std::vector<juce::String> assignCapturedSoundNames(const std::vector<BulkCaptureInstrument>& rows,
                                                   const juce::StringArray& existingSoundNames)
{
    std::vector<juce::String> bases;
    std::map<juce::String, int> counts;
    for (const auto& row : rows)
    {
        bases.push_back(baseName(row));
        ++counts[bases.back().toLowerCase()];
    }
    std::set<juce::String> taken;
    for (const auto& existing : existingSoundNames)
        taken.insert(existing.toLowerCase());

    std::vector<juce::String> names;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const auto lower = bases[i].toLowerCase();
        // All rows of a repeated base get the suffix, the first included: two "Snare" rows on
        // notes 38 and 40 become "Snare-note-38" and "Snare-note-40".
        const auto collides = counts[lower] > 1 || taken.count(lower) > 0;
        const auto suffix = collides ? noteSuffix(rows[i]) : juce::String();
        auto candidate = sanitiseCapturedSoundName(bases[i], suffix);
        if (taken.count(candidate.toLowerCase()) > 0)
        {
            // Trying one more number than there are taken names must reach a free one, since the
            // candidates all differ. Numbering starts at 2.
            const auto limit = taken.size();
            bool found = false;
            for (std::size_t k = 0; k <= limit && !found; ++k)
            {
                candidate = sanitiseCapturedSoundName(bases[i], suffix + "-" + juce::String(k + 2));
                found = taken.count(candidate.toLowerCase()) == 0;
            }
            if (!found)
                throw std::runtime_error("Could not reserve a unique captured sound name");
        }
        taken.insert(candidate.toLowerCase());
        names.push_back(candidate);
    }
    return names;
}
} // namespace kovani::pluginhost
