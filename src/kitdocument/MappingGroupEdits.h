#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

// The edits that add, remove, move and regroup articulations of a kit document
// while keeping every shared mapping valid: ranges only on groups of two or more,
// starting at 0 and following each other in articulation order. Each edit works
// on a copy of the held kit (with the copy's allocator); the original is read
// where an edit needs the state before it. Refusals throw std::runtime_error with
// the sentence the user sees; "nothing to do" is an empty optional.
namespace kitdocument
{
using Allocator = rapidjson::Document::AllocatorType;

// Removes "mappingGroup", then adds it again when the text is not empty.
void setMappingGroup(rapidjson::Value& articulation, const std::string& text, Allocator& allocator);

// Every group of the instrument gets a valid, explicit range layout: its stored
// ranges when they are consecutive from 0 (the last made to end at 100), else
// the even split; a lone articulation loses "ctrlRange" and "mappingGroup".
void normalizeMappingGroups(rapidjson::Value& instrument, Allocator& allocator);

// After the articulation at removedIndex left `after` (`before` still holds it):
// the member after it takes over its share of the travel, or the one before it
// when it was the last; a lone remaining member loses "ctrlRange" and "mappingGroup".
void closeMappingGroupGap(rapidjson::Value& after, const rapidjson::Value& before, unsigned removedIndex,
                          Allocator& allocator);

// 32 lower-case hex digits of a fresh random UUID: the name of a group without mapping.
std::string newMappingGroupName();

// The order in which the panel shows an instrument's articulations: a group as
// one block at the place of its first member.
std::vector<int> displayOrder(const rapidjson::Value& instrument);

// One articulation (or the whole group starting at it) moved to another
// instrument, appended at the end of its list. `index` is where it arrived.
struct InstrumentMove
{
    int index = 0;
    bool sourceRemoved = false;
};
std::optional<InstrumentMove> moveArticulationToInstrument(rapidjson::Document& copy, const rapidjson::Value& kit,
                                                           std::size_t source, std::size_t destination,
                                                           int articulation, bool wholeGroup);

// The dragged articulation joins the target's shared mapping; result: its new index.
std::optional<int> shareArticulationMapping(rapidjson::Document& copy, const rapidjson::Value& kit,
                                            std::size_t instrument, int articulation, int target);

// The articulation leaves its group and goes before display position `insertion`.
std::optional<int> ungroupArticulation(rapidjson::Document& copy, const rapidjson::Value& kit, std::size_t instrument,
                                       int articulation, int insertion);

// One row moved before array position `insertion`; ranges stay with the positions.
std::optional<int> reorderArticulation(rapidjson::Document& copy, std::size_t instrument, int articulation,
                                       int insertion);

// A whole group moved as a block before the block starting at `insertion`;
// result: the new index of its first member.
std::optional<int> reorderMappingGroup(rapidjson::Document& copy, const rapidjson::Value& kit, std::size_t instrument,
                                       int articulation, int insertion);

// Removes one articulation and closes the gap it leaves in its group.
void removeArticulation(rapidjson::Document& copy, const rapidjson::Value& kit, std::size_t instrument,
                        int articulation);

// A new mapping for the articulation's whole shared mapping (`members`, taken
// before the edit); a cleared group keeps together under a new group name.
void changeArticulationMapping(rapidjson::Document& copy, std::size_t instrument,
                               const std::vector<std::uint32_t>& members, const std::string& mapping);
} // namespace kitdocument
