#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

// Kits were first a flat list of sounds; the current form holds instruments with
// articulations. The conversion rewrites such a kit in place, after a verified
// backup copy beside it, and never when the file changed since the user saw it.
namespace kitdocument
{
// The current form of a kit that passed the schema check in the older form: the
// root keeps its members in order, "sounds" becomes "instruments" at the same
// place, each sound one instrument holding one articulation ("path" renamed
// "soundPath", an empty "color" when it had none, then an empty "mapping").
rapidjson::Document convertLegacyKitDocument(const rapidjson::Document& legacy);

// "<kit file name>.legacy.bak" for n = 1, "<kit file name>.legacy.<n>.bak" after.
std::filesystem::path legacyBackupPath(const std::filesystem::path& kitFile, unsigned n);

// The conversion works in a hidden folder beside the kit (".kit-conversion-" and 32 hex
// digits) that holds this marker from the moment it is made until it is empty: only
// such a folder, or an empty one of that name, is taken for a killed conversion's.
inline constexpr const char* kitConversionMarkerName = ".kovani-kit-conversion";

// Converts the kit file whose text the user was shown (`shownText`, as JUCE read
// it) in place, keeping the backup; false when the file is already in the current
// form and nothing was written. A kit reached through symbolic links is converted
// where they lead, its backup beside it; the bytes of its strings stay as they are
// and the converted file and the backup keep its permissions. afterStep is called
// after each step that changes the disk (a test stops the conversion there). The work
// folder is recorded in the work records folder (platform/WorkRecords.h; empty records
// nothing), so that a start-up clean-up removes it after a kill. Throws
// std::runtime_error with a sentence for the user.
bool convertLegacyKitFile(const std::filesystem::path& kitPath, const juce::String& shownText,
                          const std::function<void()>& afterStep = {}, const std::filesystem::path& workRecords = {});
} // namespace kitdocument

// Writes the bytes to a new file; throws std::runtime_error naming the system's reason.
void writeConversionFile(const juce::File& target, const void* data, std::size_t size);
