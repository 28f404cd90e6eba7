#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <map>
#include <vector>

// The list rules behind the kit capture screen's sound table: names, shared
// mappings, moves and pad colours. Plain functions over the rows, no components.
namespace kovani::pluginhost
{
// The text without white space at both ends. White space is one fixed set (every
// code point Unicode calls White_Space), so a name trims alike on every machine.
juce::String trimName(const juce::String& text);

// The pad a row's sound lands on: its mapping's pad name when it has a mapping key, else its own name.
juce::String padNameOf(const BulkCaptureInstrument& row);
// The pad name trimmed and in lower case: rows with equal keys share a pad colour.
juce::String padKeyOf(const BulkCaptureInstrument& row);

// Whether the group gets a header of its own: two or more rows, or an explicit mapping key.
bool isSharedMapping(const capturegrouping::Group& group);

// Gives the row's group an explicit mapping key (a new one when it has none) and the
// row's pad name as the mapping's pad name; returns the key, empty when no group holds it.
juce::String ensureMappingGroup(std::vector<BulkCaptureInstrument>& list, std::size_t row);

// Makes the row share the target's mapping, moving its controller value to the free
// value farthest from the others when it collides. False when nothing changed.
// Throws std::runtime_error when the mapping's controller values would give a range
// narrower than kovani keeps; the join is already made by then.
bool joinMapping(std::vector<BulkCaptureInstrument>& list, std::size_t row, std::size_t target);

// The free value in 0..127 farthest from every used one (the lowest on a tie); 0 when
// none is used, nothing when all are.
std::optional<int> farthestFreeControllerValue(const std::vector<int>& used);

// Moves one sound so that it lands before the sound now at insertBefore; false when it stays.
bool moveSound(std::vector<BulkCaptureInstrument>& list, std::size_t row, int insertBefore);
// Moves the rows first to end - 1 as one block before insertBefore; false when they stay.
bool moveSoundBlock(std::vector<BulkCaptureInstrument>& list, std::size_t first, std::size_t end, int insertBefore);

// The rows regrouped so a shared mapping's rows follow one another at the place of
// its first row; a lone row without a mapping key loses any stale mapping fields.
std::vector<BulkCaptureInstrument> regroupedInstruments(std::vector<BulkCaptureInstrument> list);

// Keeps one colour per pad key of the list: removes the colours of vanished pads
// and gives each new pad the first free palette colour, else a searched one.
void assignPadColours(std::map<juce::String, juce::Colour>& colours, const std::vector<BulkCaptureInstrument>& list);
// The opaque colour farthest from every colour given, bright enough to read on the dark rows.
juce::Colour searchedPadColour(const std::vector<juce::Colour>& taken);
} // namespace kovani::pluginhost
