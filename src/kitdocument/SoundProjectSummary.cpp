/*
 * Reads the few display fields of a sound project and remembers them per path. A lookup checks the
 * file's type, size and modification time first, and a cached summary is used only while size and
 * time still match. Otherwise the file is parsed and the result stored, even when it turned out
 * unreadable. One mutex guards the shared map, but it is not held while a file is read.
 */
#include "kitdocument/SoundProjectSummary.h"

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include <rapidjson/document.h>

#include "common/Json.h"

namespace kitdocument
{
namespace
{
// The size and time are those seen before the file was read. If the file changes during the read,
// the next lookup finds a mismatch and parses again.
struct CacheEntry
{
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    SoundProjectSummary summary;
};

// A full cache is emptied as a whole: storing a summary when 8192 are held leaves just the new
// one.
constexpr std::size_t maxCachedSummaries = 8192;

std::mutex cacheMutex;
// Callers must hold cacheMutex for as long as they use the returned map or an iterator into it.
std::map<std::filesystem::path, CacheEntry>& cache()
{
    static std::map<std::filesystem::path, CacheEntry> entries;
    return entries;
}

// Returns an unreadable summary when the file cannot be read or its root is not an object. Members
// that are missing or of another type are skipped and leave the summary readable.
SoundProjectSummary parseSummary(const std::filesystem::path& file, std::uintmax_t size)
{
    SoundProjectSummary summary;
    std::ifstream stream(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // A file that has shrunk since its size was taken fails here, because exactly that many bytes
    // are wanted.
    if (!stream.read(text.data(), static_cast<std::streamsize>(text.size())))
        return summary;
    std::string_view view(text);
    // Skips a UTF-8 byte order mark, so that the parser starts at the JSON text.
    if (view.substr(0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix(3);

    rapidjson::Document document;
    if (parseJson(document, view).IsError() || !document.IsObject())
        return summary;
    summary.readable = true;
    if (const auto* name = findJsonMember(document, "name"); name != nullptr && name->IsString())
        summary.name = std::string(name->GetString(), name->GetStringLength());
    if (const auto* inputs = findJsonMember(document, "mixerInputs"); inputs != nullptr && inputs->IsArray())
        for (const auto& input : inputs->GetArray())
            if (input.IsString())
                summary.mixerInputs.emplace_back(input.GetString(), input.GetStringLength());
    return summary;
}
} // namespace

SoundProjectSummary readSoundProjectSummary(const std::filesystem::path& soundProject)
{
    if (soundProject.empty())
        return {};
    std::error_code error;
    const auto status = std::filesystem::status(soundProject, error);
    if (error || !std::filesystem::is_regular_file(status))
        return {};
    const auto size = std::filesystem::file_size(soundProject, error);
    // A file of exactly the maximum size is still read.
    if (error || size == 0 || size > maxSoundProjectBytes)
        return {};
    const auto modified = std::filesystem::last_write_time(soundProject, error);
    if (error)
        return {};

    {
        std::lock_guard lock(cacheMutex);
        const auto found = cache().find(soundProject);
        if (found != cache().end() && found->second.size == size && found->second.modified == modified)
            return found->second.summary;
    }

    // Parsed without the lock, so a slow disk does not hold up other lookups. Two threads may
    // parse the same file at once; the later one simply replaces the entry.
    auto summary = parseSummary(soundProject, size);
    std::lock_guard lock(cacheMutex);
    if (cache().size() >= maxCachedSummaries)
        cache().clear();
    cache()[soundProject] = CacheEntry{size, modified, summary};
    return summary;
}

// Cuts at the last dot, wherever it is: "kick.v2.json" gives "kick.v2", and a name whose only dot
// comes first gives an empty text.
std::string soundFileStem(const std::filesystem::path& soundProject)
{
    const auto name = soundProject.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void clearSoundProjectSummaries()
{
    std::lock_guard lock(cacheMutex);
    cache().clear();
}
} // namespace kitdocument
