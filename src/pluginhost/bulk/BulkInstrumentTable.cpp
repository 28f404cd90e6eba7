/*
 * Turns rows of an instrument table into groups and lists what stops them from being captured. The
 * grouping functions give a row a string identifier, and rows with equal identifiers belong
 * together: groupId decides what is shown as one group, mappingId which sounds share controller
 * ranges. The full validation checks single rows, then that something is enabled, then shared
 * groups, then controller ranges, and its issues come in that order. The short check reuses the
 * row and shared-group steps with an early exit. No state is kept between calls; issues refer to
 * rows by their index.
 */
#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/bulk/SoundTableRules.h"

#include "common/Text.h"
#include "kitdocument/ControllerRanges.h"

#include <map>

namespace kovani::pluginhost
{
namespace capturegrouping
{
namespace
{
// The length in front keeps different pairs apart: key "a:mapped:b" with "c" starts with "10:",
// key "a" with "b:mapped:c" starts with "1:", though the rest reads the same. Starting with a
// digit, the result can't equal a "group:" identifier either.
juce::String keyed(const juce::String& key, const juce::String& articulation)
{
    return juce::String(key.length()) + ":" + key + ":mapped:" + articulation;
}
} // namespace

juce::String destinationPadName(const BulkCaptureInstrument& row)
{
    return row.mappingGroup.isNotEmpty() ? row.mappingGroupName : row.name;
}

juce::String groupId(const BulkCaptureInstrument& row)
{
    // The mapping group wins over the articulation, so its rows stay together even when their
    // articulations differ. checkSharedGroups needs this to find the disagreement.
    if (row.mappingGroup.isNotEmpty())
        return "group:" + row.mappingGroup;
    const auto articulation = trimName(row.articulation);
    if (articulation.isEmpty())
        return {};
    // Only the name ignores case: "Snare" and "snare " with articulation "Rim" both give
    // "5:snare:mapped:Rim", while "rim" would form another group.
    return keyed(trimName(row.name).toLowerCase(), articulation);
}

juce::String mappingId(const BulkCaptureInstrument& row)
{
    // Here the articulation comes first, the reverse of groupId. An ungrouped row "Snare" and a
    // row whose shared group has the pad "snare" then meet under one identifier when both map to
    // "Rim".
    const auto articulation = trimName(row.articulation);
    if (articulation.isNotEmpty())
        return keyed(trimName(destinationPadName(row)).toLowerCase(), articulation);
    if (row.mappingGroup.isNotEmpty())
        return "group:" + row.mappingGroup;
    return {};
}

std::vector<Group> groupInstruments(const std::vector<BulkCaptureInstrument>& rows)
{
    std::vector<Group> groups;
    // Holds positions in groups rather than pointers, which push_back could invalidate.
    std::map<juce::String, std::size_t> byIdentifier;
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
        const auto identifier = groupId(rows[r]);
        if (identifier.isEmpty())
        {
            // A lone row gets its own group and stays out of the map, where all empty identifiers
            // would merge into one. Every group therefore has at least one row.
            groups.push_back({{}, {r}});
            continue;
        }
        // An existing entry is left as it is. A new one stores groups.size(), the position the
        // next push_back fills.
        const auto [found, added] = byIdentifier.emplace(identifier, groups.size());
        if (added)
            groups.push_back({identifier, {r}});
        else
            groups[found->second].rows.push_back(r);
    }
    return groups;
}
} // namespace capturegrouping

namespace
{
using Column = BulkInstrumentIssue::Column;
using capturegrouping::destinationPadName;

// Windows reserves these names with or without an extension: "con.wav" is refused, "console" is
// not.
bool reservedDeviceName(const juce::String& name)
{
    // Every reserved stem has three or four characters; most names are turned away here.
    const auto dot = name.indexOfChar('.');
    const auto stemLength = dot < 0 ? name.length() : dot;
    if (stemLength != 3 && stemLength != 4)
        return false;
    const auto stem = name.upToFirstOccurrenceOf(".", false, false).toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    // Only the digits 1 to 9 count, so "COM1" is reserved and "COM0" passes.
    return stem.length() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// With firstOnly, stops at the first problem: lenient checking needs no more.
void checkRows(const std::vector<BulkCaptureInstrument>& rows, std::vector<BulkInstrumentIssue>& issues,
               bool firstOnly = false)
{
    // The early exit is tested between rows, so one row may still add several issues;
    // firstRowProblem reads only the front one.
    for (std::size_t i = 0; i < rows.size() && !(firstOnly && !issues.empty()); ++i)
    {
        const auto& row = rows[i];
        const auto r = static_cast<int>(i);
        if (row.midiNote < 0 || row.midiNote > 127)
            issues.push_back({"Every instrument MIDI note must be between 0 and 127.", Column::midiNote, r});
        if (row.controllerValue && (*row.controllerValue < 0 || *row.controllerValue > 127))
            issues.push_back(
                {"Every instrument controller value must be between 0 and 127.", Column::controllerValue, r});
        // Note and controller ranges are checked for disabled rows too, the names only for rows
        // that will be captured.
        if (!row.enabled)
            continue;
        if (!isValidCaptureFileName(row.name))
            issues.push_back({"Every selected instrument needs a valid name without path separators or reserved "
                              "filename characters.",
                              Column::name, r});
        if (row.mappingGroup.isNotEmpty() && !isValidCaptureFileName(row.mappingGroupName))
            issues.push_back(
                {"Every shared mapping group needs a valid destination pad name.", Column::mappingGroupName, r});
    }
}

void checkSharedGroups(const std::vector<BulkCaptureInstrument>& rows, std::vector<BulkInstrumentIssue>& issues,
                       bool firstOnly = false)
{
    for (const auto& group : capturegrouping::groupInstruments(rows))
    {
        if (firstOnly && !issues.empty())
            return;
        const auto& first = rows[group.rows.front()];
        // Looking at the first row is enough: by the form of the identifiers, either every row of
        // a group has a mapping group or none has.
        if (first.mappingGroup.isEmpty())
            continue;
        for (const auto r : group.rows)
        {
            // The first row is the reference and never gets an issue itself: with "Edge", "Rim",
            // "Rim" the second and third rows are reported.
            if (trimName(rows[r].articulation) != trimName(first.articulation))
                issues.push_back({"Rows in a shared mapping group must use the same articulation mapping.",
                                  Column::articulation, static_cast<int>(r)});
            if (destinationPadName(rows[r]) != destinationPadName(first))
                issues.push_back({"Rows in a shared mapping group must use the same destination pad name.",
                                  Column::mappingGroupName, static_cast<int>(r)});
        }
    }
}

void checkControllerRanges(const std::vector<BulkCaptureInstrument>& rows, const std::vector<std::size_t>& members,
                           std::vector<BulkInstrumentIssue>& issues)
{
    // Needs at least one member; the caller passes two or more enabled rows with the same
    // mappingId.
    const auto& first = rows[members.front()];
    const auto articulation = trimName(first.articulation);
    const auto label = (articulation.isNotEmpty() ? "Shared articulation '" + articulation + "'" : "Unmapped group") +
                       " in '" + destinationPadName(first) + "'";
    const auto rangeIssue = [&](const juce::String& text, Column column, std::size_t r) {
        // The last value sets controllerRangeRule, which tells these issues from those of the row
        // and group checks.
        issues.push_back({label + text, column, static_cast<int>(r), true});
    };

    const auto withoutValue =
        std::any_of(members.begin(), members.end(), [&](auto r) { return !rows[r].controllerValue.has_value(); });
    if (withoutValue)
    {
        // One missing value puts the whole group under this count check alone: 50 sounds of 2%
        // fill the range, 51 would need 102%.
        if (members.size() > 50)
            for (const auto r : members)
                rangeIssue(" supports at most 50 sounds with CTRL ranges at least 2% wide.", Column::articulation, r);
        return;
    }

    std::map<int, std::vector<std::size_t>> byValue;
    bool allValid = true;
    for (const auto r : members)
    {
        const auto value = *rows[r].controllerValue;
        // checkRows has already reported such a value. Here it only keeps the range calculation
        // from running, while repeats among the other values are still reported.
        if (value < 0 || value > 127)
            allValid = false;
        else
            byValue[value].push_back(r);
    }
    bool repeated = false;
    for (const auto& [value, holders] : byValue)
        if (holders.size() > 1)
        {
            repeated = true;
            for (const auto r : holders)
                rangeIssue(" needs different CC values; " + juce::String(value) + " is repeated.",
                           Column::controllerValue, r);
        }
    if (!allValid || repeated)
        return;

    std::vector<int> values;
    for (const auto r : members)
        values.push_back(*rows[r].controllerValue);
    try
    {
        // Called only to see whether it throws; the ranges are dropped. By now the values are
        // distinct and within 0 to 127.
        controllerRangesFromCapturedValues(values);
    }
    catch (const std::exception&)
    {
        for (const auto r : members)
            rangeIssue(" has CC values too close together to create ranges at least 2% wide. Spread the CC values "
                       "farther apart.",
                       Column::controllerValue, r);
    }
}
} // namespace

bool isValidCaptureFileName(const juce::String& name)
{
    // Untrimmed when it starts or ends with white space: told without building the trimmed name.
    if (name.isEmpty() || isUnicodeWhiteSpace(static_cast<char32_t>(name[0])) ||
        isUnicodeWhiteSpace(static_cast<char32_t>(name.getLastCharacter())) || name == "." || name == ".." ||
        name.endsWith("."))
        return false;
    // What juce::File::createLegalFileName would change besides the characters no
    // file system takes: it drops "#@,;^" too and shortens names past 128 characters.
    if (name.getNumBytesAsUTF8() > 180 || name.length() > 128)
        return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f)
            return false;
        switch (c)
        {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
        case '#':
        case '@':
        case ',':
        case ';':
        case '^': return false;
        default: break;
        }
    }
    return !reservedDeviceName(name);
}

juce::String firstRowProblem(const std::vector<BulkCaptureInstrument>& rows)
{
    std::vector<BulkInstrumentIssue> issues;
    // An issue here ends the search, as the full validation lists row problems ahead of group
    // problems.
    checkRows(rows, issues, true);
    // Only rows of a shared mapping group can disagree with their group.
    if (issues.empty() &&
        std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.mappingGroup.isNotEmpty(); }))
        checkSharedGroups(rows, issues, true);
    return issues.empty() ? juce::String() : issues.front().message;
}

std::vector<BulkInstrumentIssue> validateBulkCaptureInstruments(const std::vector<BulkCaptureInstrument>& rows)
{
    std::vector<BulkInstrumentIssue> issues;
    checkRows(rows, issues);
    // Also true for an empty table. The issue belongs to no row, hence -1.
    if (std::none_of(rows.begin(), rows.end(), [](const auto& row) { return row.enabled; }))
        issues.push_back({"Select at least one instrument to capture.", Column::none, -1});
    checkSharedGroups(rows, issues);

    std::map<juce::String, std::vector<std::size_t>> gatherings;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].enabled)
            if (const auto id = capturegrouping::mappingId(rows[r]); id.isNotEmpty())
                gatherings[id].push_back(r);
    // A single member shares its range with nobody. The map orders these issues by identifier, not
    // by table position.
    for (const auto& [id, members] : gatherings)
        if (members.size() > 1)
            checkControllerRanges(rows, members, issues);
    return issues;
}
} // namespace kovani::pluginhost
