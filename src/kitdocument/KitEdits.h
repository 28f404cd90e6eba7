#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <rapidjson/document.h>

// The rules behind the kit editor's write-through: preparing and writing the kit
// document, identities and names of instruments, kit-relative paths, colour
// texts and the pad grid. Plain functions, so tests and the benchmark call them
// without a window.
namespace kitdocument
{
// The one rule for every path a kit names: "~" or "~/..." is in the user's home
// folder, an absolute path stays, anything else is inside the kit file's folder
// (unchanged when no kit file is known).
std::filesystem::path resolveKitFilePath(const std::filesystem::path& path, const std::filesystem::path& kitFile);

// The path relative to the kit file's folder ("../x" for a sibling folder);
// unchanged when either is empty or cannot be made canonical.
std::filesystem::path makeKitRelativePath(const std::filesystem::path& path, const std::filesystem::path& kitFile);

// Adds a missing "name" and "instruments" and validates; a kit in the older
// form is refused. Throws std::runtime_error.
void prepareKitDocument(rapidjson::Document& kit, const std::filesystem::path& kitFile);

// The sentence a failed kit write reports: the kit file, the system's reason and
// where the user can save the kit instead.
std::string kitSaveFailure(const std::filesystem::path& kitFile, const std::error_code& reason);

// Writes the whole kit: pretty-printed, CR LF line ends, no final line end,
// through a temporary file that replaces the kit file. Throws std::runtime_error.
void writeKitFile(const std::filesystem::path& kitFile, const rapidjson::Value& kit);

// Gives every instrument without "studioId" a random UUID; true when one was added.
bool assignInstrumentIdentities(rapidjson::Document& kit);

// Names every instrument whose "name" is missing or blank after its first
// sound; true when a name was set.
bool assignInstrumentNames(rapidjson::Document& kit, const std::filesystem::path& kitFile);

// A sound path's file name before its last dot, with backslashes read as slashes.
std::string soundNameFromPath(std::string_view soundPath);

// "ff3388ff" for 0xff3388ff: lower-case hex without prefix or leading zeros.
std::string colourText(std::uint32_t argb);
// Every hex digit of the text shifted in, other characters skipped; the last 32 bits count.
std::uint32_t parseColourText(std::string_view text);

// The first articulation with a non-empty "soundPath", else the first; -1 without any.
int primaryArticulation(const rapidjson::Value& instrument);

// An instrument's "articulations" array; an empty array when it has none, so a
// document that was never validated is still safe to walk.
const rapidjson::Value& articulationsOf(const rapidjson::Value& instrument);

// The sound projects an instrument's articulations name that are not there (no
// regular file at the resolved path), in articulation order. Blank paths are
// empty articulations, not missing sounds.
std::vector<std::filesystem::path> missingSoundFiles(const rapidjson::Value& instrument,
                                                     const std::filesystem::path& kitFile);

// The instruments array of a kit, or null.
rapidjson::Value* instrumentsOf(rapidjson::Value& kit);
const rapidjson::Value* instrumentsOf(const rapidjson::Value& kit);

// Moves instrument `from` to index `to`, the ones between shifting toward `from`.
void moveInstrumentTo(rapidjson::Document& kit, std::size_t from, std::size_t to);
// Where index x lands after that move.
std::size_t movedInstrumentIndex(std::size_t x, std::size_t from, std::size_t to);

// The pad grid of a container width: columns, cell width and the left margin.
struct PadGrid
{
    int columns = 1;
    int cell = 1;
    int margin = 0;
};
PadGrid padGrid(int containerWidth);

// The slot a pad dropped at (x, y) lands in: the first slot whose area (grown by
// 4 on every side) holds the point, else the nearest slot centre.
int padDropSlot(int containerWidth, int padCount, int padHeight, int x, int y);
} // namespace kitdocument
