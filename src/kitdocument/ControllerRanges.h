#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kitdocument/KitDocument.h"

// The rules for the controller ranges of sounds that share one mapping: each
// member of a controller group owns a contiguous share of 0 to 100 percent.
// The kit editor, the bulk capture and the kit export all use these.
namespace kitdocument
{
using ControllerRangeList = std::vector<ControllerRange>;

// n ranges splitting 0 to 100 with boundaries rounded to the nearest percent.
// Throws std::runtime_error for more than 100 ranges.
ControllerRangeList evenControllerRanges(std::size_t count);

// The range of one articulation: the group's accepted stored ranges, else the
// even split; (0, 100) for an articulation alone in its group.
ControllerRange articulationControllerRange(const rapidjson::Value& instrument, int articulationIndex);

// Linked unless "linkCtrlRanges" is the boolean false.
bool controllerRangesLinked(const rapidjson::Value& instrument);

// Moves boundary k of group g (and, when linked, boundary k of every other group
// that has one) to value, clamped so every range keeps at least 1 percent.
// True when any boundary changed; nothing changes when a group involved is not
// a contiguous 0 to 100 partition.
bool moveControllerBoundary(std::vector<ControllerRangeList>& groups, std::size_t group, std::size_t boundary,
                            int value, bool linked);
} // namespace kitdocument

namespace kovani::pluginhost
{
// One range per captured controller position (0 to 127), in ascending order of
// position. Throws std::runtime_error for a value out of range, two equal values
// or a range narrower than 2 percent.
kitdocument::ControllerRangeList controllerRangesFromCapturedValues(std::vector<int> values);
} // namespace kovani::pluginhost

namespace kitdocument
{
// The narrowest controller range kovani keeps, in percent.
inline constexpr int minimumDeviceControllerRange = 2;

// The sentence for a range narrower than kovani keeps: the export refuses it,
// and the editor says it as soon as such a range is entered.
std::string narrowControllerRangeMessage(const std::string& mapping, const std::string& soundFileName);

// That sentence for the instrument's first grouped articulation whose range is
// narrower than kovani keeps; empty when there is none.
std::string narrowControllerRangeProblem(const rapidjson::Value& instrument);

// Writes "ctrlRange" as [lower, upper]; false when that pair is already stored.
bool setControllerRange(rapidjson::Value& articulation, int lower, int upper,
                        rapidjson::Document::AllocatorType& allocator);

// Moves the lower (or upper) limit of one articulation within the instrument's
// controller groups, linked groups too, and writes every group whose ranges
// changed. False when nothing changed. Throws for a group of more than 100 sounds
// without acceptable stored ranges.
bool moveArticulationControllerLimit(rapidjson::Value& instrument, int articulation, bool lowerLimitMoved, int value,
                                     rapidjson::Document::AllocatorType& allocator);
} // namespace kitdocument
