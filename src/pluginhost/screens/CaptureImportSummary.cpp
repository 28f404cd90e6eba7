/*
 * Builds the text shown after an import from the similarity groups and the clipped count of a
 * sampling result. The duplicate count always comes first; group lines and the clipping note
 * follow only when there is something to list. Capture indices are turned into velocity labels on
 * the way.
 */
#include "pluginhost/screens/CaptureImportSummary.h"

#include "pluginhost/engine/CapturedAudioCheck.h"

namespace kovani::pluginhost
{
namespace
{
constexpr std::size_t shownGroups = 8;
constexpr std::size_t shownLabels = 10;

// The pass number comes from the index modulo the pass count, which relies on the passes of one
// velocity being stored next to each other. With 3 passes, member 7 gets the suffix "/p2".
juce::StringArray memberLabels(const AutomaticSamplingResult& result, const std::vector<int>& members)
{
    juce::StringArray labels;
    for (const int member : members)
    {
        // Indices without a recorded velocity are left out of the labels, though the duplicate
        // count still includes them.
        if (member < 0 || static_cast<std::size_t>(member) >= result.captureVelocities.size())
            continue;
        auto label = juce::String(result.captureVelocities[static_cast<std::size_t>(member)]);
        if (result.passes > 1)
            label << "/p" << (member % result.passes + 1);
        labels.add(label);
    }
    return labels;
}
} // namespace

juce::String describeCaptureDuplicates(const AutomaticSamplingResult& result)
{
    const auto& groups = result.similarity.groups;
    std::size_t duplicates = 0;
    // One member of each group counts as the original, so a group of four adds three duplicates.
    for (const auto& group : groups)
        if (!group.memberCaptureIndices.empty())
            duplicates += group.memberCaptureIndices.size() - 1;
    juce::String text;
    text << static_cast<juce::int64>(duplicates) << (duplicates == 1 ? " duplicate found." : " duplicates found.");
    if (result.captureVelocities.empty() || groups.empty())
        return text;

    text << "\n";
    for (std::size_t i = 0; i < std::min(groups.size(), shownGroups); ++i)
    {
        const auto labels = memberLabels(result, groups[i].memberCaptureIndices);
        juce::StringArray shown;
        for (int l = 0; l < std::min(labels.size(), static_cast<int>(shownLabels)); ++l)
            shown.add(labels[l]);
        text << "\nGroup " << static_cast<juce::int64>(i + 1) << ": velocities " << shown.joinIntoString(", ");
        if (labels.size() > static_cast<int>(shownLabels))
            text << " (and " << (labels.size() - static_cast<int>(shownLabels)) << " more)";
    }
    if (groups.size() > shownGroups)
        text << "\n" << static_cast<juce::int64>(groups.size() - shownGroups) << " more groups.";
    return text;
}

juce::String describeImportedCapture(const AutomaticSamplingResult& result)
{
    auto text = describeCaptureDuplicates(result);
    if (result.clippedCaptureCount > 0)
        text << "\n\n" << describeClippedTakes(result.clippedCaptureCount, result.captureVelocities.size());
    return text;
}
} // namespace kovani::pluginhost
