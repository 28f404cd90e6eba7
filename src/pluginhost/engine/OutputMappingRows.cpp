/*
 * Applies edits to one output's mapping and works out what its table row shows, in plain functions
 * that keep no state between calls. Edits enter through applyMixerInputChoice and
 * applyEnabledToggle, which either hand the input to assignMixerInput or drop it through
 * markUnused. A drag takes two steps: rowDropSlot turns a height into a slot between rows, and
 * rowMoveTarget turns that slot into an end position of the kind moveAmongVisible takes.
 */
#include "pluginhost/engine/OutputMappingRows.h"

#include "common/MixerInputs.h"

#include <algorithm>
#include <cmath>

namespace kovani::pluginhost
{
namespace
{
bool isKnownInput(const juce::String& text)
{
    return mixerInputIndex(text.toStdString()) != 0;
}
} // namespace

void markUnused(OutputBusMapping& output)
{
    output.enabled = false;
    output.explicitlyUnused = true;
    output.mixerInput = {};
}

MixerChoiceOutcome applyMixerInputChoice(OutputBusMapping& output, int selectedId, const juce::String& shownText)
{
    const auto text = shownText.trim();
    // Tested before the known inputs, so the typed word, in any letter case, acts like the menu
    // item instead of being turned down as unknown.
    if (selectedId == unusedMixerChoiceId || text.equalsIgnoreCase("Unused"))
    {
        markUnused(output);
        return MixerChoiceOutcome::changed;
    }
    // Ids count from 1 and the array from 0, so id 3 takes mixerInputIds[2]. An id outside the
    // range, such as 0, leaves the text to decide.
    if (selectedId >= 1 && selectedId <= static_cast<int>(mixerInputIds.size()))
    {
        const auto& id = mixerInputIds[static_cast<std::size_t>(selectedId - 1)];
        output.assignMixerInput(juce::String(id.data(), id.size()));
        return MixerChoiceOutcome::changed;
    }
    if (text.isNotEmpty())
    {
        if (!isKnownInput(text))
            return MixerChoiceOutcome::restored;
        output.assignMixerInput(text);
        return MixerChoiceOutcome::changed;
    }
    // Emptying the text of an output that is already blank and off is no edit. One marked unused
    // does not stop here.
    if (output.mixerInput.isEmpty() && !output.enabled && !output.explicitlyUnused)
        return MixerChoiceOutcome::ignored;
    output.assignMixerInput({});
    return MixerChoiceOutcome::changed;
}

void applyEnabledToggle(OutputBusMapping& output, bool on)
{
    // The argument is the output's own member by reference, so assignMixerInput must read it
    // before writing to it. Switching off has emptied that member, so off and on again does not
    // bring the input back.
    if (on)
        output.assignMixerInput(output.mixerInput);
    else
        markUnused(output);
}

bool canBeRoundRobinReference(const OutputBusMapping& output)
{
    return output.enabled && !output.explicitlyUnused && output.sourceChannelCount >= 1 &&
           isKnownInput(output.mixerInput);
}

void clearUnavailableReference(OutputBusMapping& output)
{
    if (!canBeRoundRobinReference(output))
        output.roundRobinReference = false;
}

void resetMultichannelModes(PluginOutputMapping& mapping)
{
    for (auto& output : mapping.outputs)
        if (output.sourceChannelCount > 2)
            output.channelMode = 0;
}

juce::String describeOutputBusMode(const OutputBusMapping& output)
{
    const int channels = output.sourceChannelCount;
    if (channels < 1)
        return "Source: unavailable\nImport: unavailable";
    if (channels >= 3)
        return "Source: " + juce::String(channels) + " channels\nImport: preserve all channels";
    // A single channel is mono whatever the last probe stored. Two channels without a detection
    // read "Unknown" but import as stereo unless channelMode overrides it.
    const int detected = channels == 1 ? 1 : output.detectedMode;
    const juce::String detectedText = detected == 2 ? "Stereo" : detected == 1 ? "Mono" : "Unknown";
    juce::String importText;
    if (output.channelMode == 2)
        importText = "Stereo (override)";
    else if (output.channelMode == 1)
        importText = "Mono (override)";
    else
        importText = detected == 1 ? "Mono" : "Stereo";
    return "Detected: " + detectedText + "\nImport: " + importText;
}

juce::String describeOutputBusModeTooltip(const OutputBusMapping& output)
{
    auto text = describeOutputBusMode(output).replace("\n", " ");
    if (output.normalisedDifference)
        text << " (normalised L/R difference: " << juce::String(*output.normalisedDifference, 6) << ")";
    return text;
}

int busNameColumnWidth(int widestName)
{
    // The steps join without a jump: 69 + 8 gives the minimum 77, and 232 + 8 gives the maximum
    // 240.
    if (widestName < 69)
        return 77;
    if (widestName < 233)
        return widestName + 8;
    return 240;
}

float nextLevelPeak(float peak, float level)
{
    const float x = std::clamp(level, 0.0f, 1.0f);
    // A rise shows at once and a fall loses at most 35 percent a call: after 1.0, silence gives
    // 0.65, then 0.4225. The speed of the fall therefore depends on how often this is called.
    return x >= peak ? x : std::max(0.65f * peak, x);
}

float levelMeterValue(float peak)
{
    if (peak <= 0.0f)
        return 0.0f;
    // Maps -60 dB to 0 and 0 dB to 1, so a peak of 0.1 (-20 dB) gives about 0.67. Peaks above 1
    // would exceed 1; nextLevelPeak limits its readings to that.
    return (std::max(20.0f * std::log10(peak), -60.0f) + 60.0f) / 60.0f;
}

RowProblemMessages rowProblemMessages(std::span<const OutputMappingProblem> problems, int busIndex)
{
    RowProblemMessages messages;
    for (const auto& problem : problems)
    {
        // A problem with bus index -1 belongs to no single bus and shows on every row. For the
        // input and the track name the first message stays, while a later reference message
        // replaces the earlier one.
        if (problem.busIndex != -1 && problem.busIndex != busIndex)
            continue;
        switch (problem.field)
        {
        case OutputMappingField::mixerInput:
            if (messages.mixerInput.isEmpty())
                messages.mixerInput = problem.message;
            break;
        case OutputMappingField::trackName:
            if (messages.trackName.isEmpty())
                messages.trackName = problem.message;
            break;
        case OutputMappingField::roundRobinReference: messages.roundRobinReference = problem.message; break;
        case OutputMappingField::bus: break;
        }
    }
    return messages;
}

std::optional<int> rowDropSlot(int y, int rowHeight, int visibleCount, int draggedPosition)
{
    if (rowHeight <= 0 || draggedPosition < 0)
        return std::nullopt;
    // Half a row is added so that the nearest border wins: with rows of 20, y = 29 gives slot 1
    // and y = 30 gives slot 2.
    const int shifted = y + rowHeight / 2;
    const int slot = std::clamp(shifted >= 0 ? shifted / rowHeight : -1, 0, visibleCount);
    // These two slots are the dragged row's own upper and lower borders.
    if (slot == draggedPosition || slot == draggedPosition + 1)
        return std::nullopt;
    return slot;
}

std::optional<int> rowMoveTarget(int dragged, int slot, int visibleCount)
{
    if (dragged < 0 || dragged >= visibleCount || slot < 0 || slot > visibleCount)
        return std::nullopt;
    // Taking the row out moves the later ones up by one: row 1 dropped in slot 4 ends at 3, while
    // row 3 dropped in slot 1 ends at 1.
    const int target = dragged < slot ? slot - 1 : slot;
    if (target == dragged)
        return std::nullopt;
    return target;
}
} // namespace kovani::pluginhost
