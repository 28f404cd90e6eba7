#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

// classifyAudioFiles belongs to the sound project format.
#include "sound/AudioFilesShape.h"

// The kit file: a JSON object edited in place as a RapidJSON tree, its schema
// gate and the accessors that answer the mapping-group and controller-range
// questions. Nothing here keeps state.
namespace kitdocument
{
using ControllerRange = std::pair<std::int32_t, std::int32_t>;

// Reads a JSON object from a regular file of at most 64 MB; a leading UTF-8
// byte-order mark and comments are accepted. Throws std::runtime_error
// "Cannot read {name}" (with the reason for a file too large) or "Invalid JSON in {name}".
rapidjson::Document readJsonFile(const std::filesystem::path& file);

// The same rules for text already in memory; the name is used in the messages.
rapidjson::Document parseJsonText(std::string_view text, const std::string& fileName);

// Writes the value pretty-printed (4 spaces, no final line break). The old file
// stays intact until the new content is complete on disk; a linked target is
// followed and its mode kept. Throws "Cannot serialize {name}" or "Cannot save {name}: {reason}.".
void writeJsonFile(const std::filesystem::path& file, const rapidjson::Value& document);

// The text writeJsonFile writes; throws "Cannot serialize {name}".
std::string serializeJson(const rapidjson::Value& document, const std::string& fileName);

// True for a valid kit of instruments, false for a valid kit in the older
// "sounds" format; throws std::runtime_error naming the first problem.
bool validate(const rapidjson::Value& root);

// True for a UUID in the lower-case dashed form ("8-4-4-4-12" hex digits), not all zero.
bool isLowerCaseDashedUuidText(std::string_view text);

void requireObject(const rapidjson::Value& value, const std::string& label);
void requireText(const rapidjson::Value& object, const char* member, const std::string& label, bool optional);

std::string articulationMapping(const rapidjson::Value& articulation);
std::string articulationMappingGroup(const rapidjson::Value& articulation);
std::string makeMappingGroupKey(const std::string& mapping, const std::string& mappingGroup);
std::string mappingGroupKey(const rapidjson::Value& articulation);

// Indexes of the articulations that share the given one's mapping group, ascending.
std::vector<std::uint32_t> mappingGroupMembers(const rapidjson::Value& instrument, std::int32_t articulationIndex);

bool readControllerRange(const rapidjson::Value& articulation, ControllerRange& range);
bool readGroupControllerRanges(const rapidjson::Value& articulations, const std::vector<std::uint32_t>& members,
                               std::vector<ControllerRange>& ranges);

} // namespace kitdocument
