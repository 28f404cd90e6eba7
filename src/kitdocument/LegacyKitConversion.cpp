#include "kitdocument/LegacyKitConversion.h"

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>

#include "common/Files.h"
#include "common/Json.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderRemoval.h"
#include "platform/WorkEntries.h"
#include "platform/WorkNames.h"
#include "platform/WorkRecords.h"
#include "log/Log.h"

namespace kitdocument
{
namespace
{
using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value convertSound(const rapidjson::Value& sound, Allocator& allocator)
{
    rapidjson::Value articulation(rapidjson::kObjectType);
    for (const auto& member : sound.GetObject())
    {
        const bool isPath = member.name == "path";
        rapidjson::Value name(isPath ? "soundPath" : member.name.GetString(), allocator);
        articulation.AddMember(name, rapidjson::Value(member.value, allocator), allocator);
    }
    if (!sound.HasMember("color"))
        articulation.AddMember("color", rapidjson::Value("", allocator), allocator);
    articulation.AddMember("mapping", rapidjson::Value("", allocator), allocator);
    rapidjson::Value articulations(rapidjson::kArrayType);
    articulations.PushBack(articulation, allocator);
    rapidjson::Value instrument(rapidjson::kObjectType);
    instrument.AddMember("articulations", articulations, allocator);
    return instrument;
}

// The file's bytes, or nothing for a missing file, a folder or a read error.
std::optional<juce::MemoryBlock> readBytes(const juce::File& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(file.getFullPathName().toStdString()), error))
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || static_cast<juce::int64>(bytes.getSize()) != file.getSize())
        return std::nullopt;
    return bytes;
}

juce::MemoryBlock readOrThrow(const juce::File& file)
{
    auto bytes = readBytes(file);
    if (!bytes)
        throw std::runtime_error("The kit file could not be read.");
    return std::move(*bytes);
}

constexpr std::string_view conversionPrefix = ".kit-conversion-";
constexpr std::size_t conversionDigits = 32;
constexpr const char* convertedName = "converted.json";
constexpr const char* originalName = "original.json";

// The files a conversion writes go before its marker, which goes last: a removal cut
// short leaves the folder marked, or empty.
void removeWorkFiles(int folder)
{
    ::unlinkat(folder, convertedName, 0);
    ::unlinkat(folder, originalName, 0);
}

// Removes the work folder with everything in it however the conversion ends, through
// the lock it holds on it: whatever else has its name by then is left alone. It is
// locked meanwhile, so that a later conversion tells a killed one's folder.
struct WorkFolder
{
    juce::File folder;
    kovani::platform::WorkEntryLock lock;
    ~WorkFolder()
    {
        const auto path = std::filesystem::path(folder.getFullPathName().toStdString());
        if (path.empty() || !lock.names(path))
            return;
        const kovani::platform::FileDescriptor fd(
            ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() >= 0)
            removeWorkFiles(fd.get());
        kovani::platform::logRemovalFailure(path, lock.remove(path));
    }
};

// Marks the new work folder as a conversion's: a kill while the marker is written
// leaves it begun, which marks the folder as well.
void markWorkFolder(const juce::File& folder)
{
    const auto marker = folder.getChildFile(kitConversionMarkerName).getFullPathName();
    const kovani::platform::FileDescriptor fd(
        ::open(marker.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    constexpr std::string_view text = "The work folder of a kit conversion.\n";
    if (fd.get() < 0 || !kovani::platform::writeAll(fd.get(), text))
        throw std::runtime_error(withSystemReason("The kit conversion could not be written",
                                                  std::error_code(errno, std::generic_category())));
}

bool isMarked(int folder)
{
    struct stat marker
    {
    };
    return ::fstatat(folder, kitConversionMarkerName, &marker, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(marker.st_mode);
}

bool isBackupName(const std::string& name)
{
    constexpr std::string_view suffix = ".bak";
    constexpr std::string_view marker = ".legacy";
    if (!name.ends_with(suffix))
        return false;
    const std::string_view rest(name.data(), name.size() - suffix.size());
    if (rest.ends_with(marker))
        return true;
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == rest.size() ||
        rest.substr(dot + 1).find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return rest.substr(0, dot).ends_with(marker);
}

// A killed conversion whose converted kit was never renamed into place converted
// nothing: its backup, a hard link of the work folder's "original.json", backs up
// nothing and goes with the folder. Any other backup stays.
void removeBackupOfUnfinishedConversion(const std::filesystem::path& workFolder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(workFolder / convertedName, error)))
        return;
    const auto original = workFolder / originalName;
    if (!fs::is_regular_file(fs::symlink_status(original, error)))
        return;
    for (fs::directory_iterator it(workFolder.parent_path(), error), end; !error && it != end; it.increment(error))
    {
        std::error_code status;
        if (isBackupName(it->path().filename().string()) &&
            fs::is_regular_file(fs::symlink_status(it->path(), status)) &&
            fs::equivalent(it->path(), original, status) && !status)
            fs::remove(it->path(), status);
    }
}

// A work folder a killed conversion left: one that holds the marker goes, its backup
// too when the conversion never happened; an empty one goes (killed before it was
// marked, or its removal before the folder itself went). A folder of that name holding
// anything else is not a conversion's.
kovani::platform::StaleEntryVerdict removeKilledConversion(const kovani::platform::OpenStaleEntry& entry)
{
    if (!isMarked(entry.fd))
    {
        if (::rmdir(entry.path.c_str()) == 0)
            logLine(LogLevel::info, "Removed {}: an empty work folder of a kit conversion.", loggedPath(entry.path));
        return kovani::platform::StaleEntryVerdict::keep;
    }
    removeBackupOfUnfinishedConversion(entry.path);
    removeWorkFiles(entry.fd);
    return kovani::platform::StaleEntryVerdict::remove;
}

bool isConversionFolderName(std::string_view name)
{
    return kovani::platform::isPrefixAndHexName(name, conversionPrefix, conversionDigits);
}

// Links or, where the file system has no hard links, copies to a backup name
// nobody uses yet, trying the next number while the name is taken; never
// overwrites. The backup has the original's mode. Returns the backup.
std::filesystem::path backUp(const std::filesystem::path& original, const std::filesystem::path& kitFile)
{
    for (unsigned n = 1;; ++n)
    {
        const auto backup = legacyBackupPath(kitFile, n);
        std::error_code error;
        // The link ties the backup to this conversion's work folder until it ends.
        std::filesystem::create_hard_link(original, backup, error);
        if (!error)
            return backup;
        if (error != std::errc::file_exists &&
            std::filesystem::copy_file(original, backup, std::filesystem::copy_options::none, error))
            return backup;
        if (error == std::errc::file_exists || std::filesystem::exists(std::filesystem::symlink_status(backup)))
            continue;
        throw std::runtime_error(
            fmt::format("Cannot back up the original kit: {}. The kit has not been converted.", error.message()));
    }
}

// The text the JSON reader gets: the file's own bytes, so that a path in another
// encoding (a Latin-1 name) keeps naming its file; the reader keeps the bytes of
// strings as they are. Only a UTF-16 file is read as the decoded text.
std::string jsonTextOf(const juce::MemoryBlock& original, const juce::String& shownText)
{
    const auto* bytes = static_cast<const unsigned char*>(original.getData());
    const bool utf16 =
        original.getSize() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    std::string text =
        utf16 ? shownText.toStdString() : std::string(static_cast<const char*>(original.getData()), original.getSize());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    return text;
}

// The permission bits of the kit file, which its converted form and its backup keep.
std::filesystem::perms permissionsOf(const std::filesystem::path& kitFile)
{
    std::error_code error;
    const auto status = std::filesystem::status(kitFile, error);
    if (error)
        throw std::runtime_error("The kit file could not be read.");
    return status.permissions() & std::filesystem::perms::mask;
}

void setPermissions(const juce::File& file, std::filesystem::perms permissions)
{
    std::error_code error;
    std::filesystem::permissions(std::filesystem::path(file.getFullPathName().toStdString()), permissions, error);
    if (error)
        throw std::runtime_error(withSystemReason("The kit conversion could not be written", error));
}
} // namespace

rapidjson::Document convertLegacyKitDocument(const rapidjson::Document& legacy)
{
    rapidjson::Document converted(rapidjson::kObjectType);
    auto& allocator = converted.GetAllocator();
    for (const auto& member : legacy.GetObject())
    {
        if (member.name != "sounds")
        {
            converted.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                                allocator);
            continue;
        }
        rapidjson::Value instruments(rapidjson::kArrayType);
        for (const auto& sound : member.value.GetArray())
            instruments.PushBack(convertSound(sound, allocator), allocator);
        converted.AddMember("instruments", instruments, allocator);
    }
    return converted;
}

std::filesystem::path legacyBackupPath(const std::filesystem::path& kitFile, unsigned n)
{
    const auto name = kitFile.filename().string();
    return kitFile.parent_path() / (n <= 1 ? name + ".legacy.bak" : fmt::format("{}.legacy.{}.bak", name, n));
}

bool convertLegacyKitFile(const std::filesystem::path& kitPath, const juce::String& shownText,
                          const std::function<void()>& afterStep, const std::filesystem::path& workRecords)
{
    const auto stepDone = [&afterStep]
    {
        if (afterStep)
            afterStep();
    };
    // A kit reached through a link is converted where it lies: replacing the
    // link by a file would leave its target, which others may use, unconverted.
    const auto kitFile = kovani::platform::followLinks(kitPath);
    const juce::File file(juce::String::fromUTF8(kitFile.string().c_str()));
    const auto changedMeanwhile = []
    {
        return std::runtime_error("The kit file changed while conversion was awaiting confirmation. Open it again "
                                  "to review the latest version.");
    };
    if (file.getSize() > INT_MAX)
        throw changedMeanwhile();
    const auto original = readOrThrow(file);
    if (original.getSize() > static_cast<std::size_t>(INT_MAX) ||
        juce::String::createStringFromData(original.getData(), static_cast<int>(original.getSize())) != shownText)
        throw changedMeanwhile();

    rapidjson::Document legacy;
    if (parseJson(legacy, jsonTextOf(original, shownText)).IsError())
        throw std::runtime_error("The kit file contains invalid JSON.");
    if (validate(legacy))
        return false;
    const auto permissions = permissionsOf(kitFile);

    auto converted = convertLegacyKitDocument(legacy);
    assignInstrumentNames(converted, kitPath);
    std::string serialized;
    try
    {
        serialized = serializeJson(converted, kitFile.filename().string());
    }
    catch (const std::exception&)
    {
        throw std::runtime_error("The converted kit could not be serialized.");
    }

    // Folders of conversions that were killed on the way; a live conversion holds its lock.
    kovani::platform::removeStaleWorkEntries(kitFile.parent_path(), kovani::platform::WorkEntryKind::folder,
                                             isConversionFolderName, removeKilledConversion);
    // Goes after the work folder: a folder whose removal could not finish keeps its record.
    kovani::platform::WorkRecord record(workRecords);
    WorkFolder work;
    const auto workPath = kitFile.parent_path() / kovani::platform::randomHexName(conversionPrefix, conversionDigits);
    try
    {
        kovani::platform::createRecordedFolder(workPath, work.lock, record, stepDone);
    }
    catch (const std::filesystem::filesystem_error&)
    {
        throw std::runtime_error("Cannot create the kit conversion files. Check the kit folder's write permissions.");
    }
    work.folder = juce::File(juce::String::fromUTF8(workPath.c_str()));
    stepDone();
    markWorkFolder(work.folder);
    stepDone();
    const auto convertedFile = work.folder.getChildFile(convertedName);
    const auto originalFile = work.folder.getChildFile(originalName);
    writeConversionFile(convertedFile, serialized.data(), serialized.size());
    stepDone();
    writeConversionFile(originalFile, original.getData(), original.getSize());
    stepDone();
    setPermissions(convertedFile, permissions);
    setPermissions(originalFile, permissions);

    const auto backup = backUp(std::filesystem::path(originalFile.getFullPathName().toStdString()), kitFile);
    stepDone();
    const auto backupBytes = readBytes(juce::File(juce::String::fromUTF8(backup.string().c_str())));
    if (!backupBytes)
        throw std::runtime_error("The kit file could not be read.");
    if (*backupBytes != original)
        throw std::runtime_error("The original kit backup could not be verified. The kit has not been converted.");
    if (readOrThrow(file) != original)
        throw std::runtime_error("The kit file changed during conversion. Open it again to review the latest version.");

    std::error_code error;
    std::filesystem::rename(std::filesystem::path(convertedFile.getFullPathName().toStdString()), kitFile, error);
    if (error)
        throw std::runtime_error("Cannot replace the kit file with its converted version. The original kit and its "
                                 "backup have been kept.");
    stepDone();
    return true;
}
} // namespace kitdocument

void writeConversionFile(const juce::File& target, const void* data, std::size_t size)
{
    // Written by hand rather than through juce::FileOutputStream, whose status
    // stays clear when a full disk takes only part of a write.
    const auto failure = [](const char* what)
    { return std::runtime_error(withSystemReason(what, std::error_code(errno, std::generic_category()))); };
    kovani::platform::FileDescriptor file(
        ::open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0 || !kovani::platform::writeAll(file.get(), {static_cast<const char*>(data), size}))
        throw failure("The kit conversion could not be written");
    if (!file.close())
        throw failure("The kit conversion could not be saved");
}
