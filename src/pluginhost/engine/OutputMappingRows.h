#pragma once

#include "pluginhost/engine/OutputBusMapping.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

// The rules behind the rows of the output mapping table: what an edit does to
// an output, what a row shows and where a dragged row lands.
namespace kovani::pluginhost
{
// The mixer chooser's id of "Unused"; the mixer inputs have their index as id.
inline constexpr int unusedMixerChoiceId = 1000;

enum class MixerChoiceOutcome
{
    changed,  // the output took the choice
    restored, // an unknown text: the chooser shows the output's input again
    ignored   // nothing to do
};

// The user picked an item (id) or finished typing (shown text) in the mixer chooser.
MixerChoiceOutcome applyMixerInputChoice(OutputBusMapping& output, int selectedId, const juce::String& shownText);
// The enable toggle switched on or off; on keeps the output disabled without a known input.
void applyEnabledToggle(OutputBusMapping& output, bool on);
void markUnused(OutputBusMapping& output);
// An output that cannot be a round-robin reference loses the mark.
void clearUnavailableReference(OutputBusMapping& output);
bool canBeRoundRobinReference(const OutputBusMapping& output);
// Channel modes of buses with more than two channels return to automatic.
void resetMultichannelModes(PluginOutputMapping& mapping);

// The mode column: detected layout and import mode, two lines.
juce::String describeOutputBusMode(const OutputBusMapping& output);
// The same on one line, with the measured difference when there is one.
juce::String describeOutputBusModeTooltip(const OutputBusMapping& output);

// The bus name column's width for the widest bus name (pixels, rounded up).
int busNameColumnWidth(int widestName);

// Level meter: the held peak after a new reading, and the meter's share of 0 dB … −60 dB.
float nextLevelPeak(float peak, float level);
float levelMeterValue(float peak);

// The validation messages one row shows.
struct RowProblemMessages
{
    juce::String mixerInput;
    juce::String trackName;
    juce::String roundRobinReference;
};
RowProblemMessages rowProblemMessages(std::span<const OutputMappingProblem> problems, int busIndex);

// The slot between visible rows nearest to y (row content coordinates), or none when
// dropping there would keep the order.
std::optional<int> rowDropSlot(int y, int rowHeight, int visibleCount, int draggedPosition);
// The visible position a row at position dragged ends at when dropped in slot, or none.
std::optional<int> rowMoveTarget(int dragged, int slot, int visibleCount);

// Moves the item at visible position from to visible position to by exchanging
// neighbours among the visible items; hidden items keep their places.
template <typename Item>
void moveAmongVisible(std::vector<Item>& items, const std::vector<std::size_t>& visible, int from, int to)
{
    using std::swap;
    const int step = to > from ? 1 : -1;
    for (int position = from; position != to; position += step)
        swap(items[visible[static_cast<std::size_t>(position)]],
             items[visible[static_cast<std::size_t>(position + step)]]);
}
} // namespace kovani::pluginhost
