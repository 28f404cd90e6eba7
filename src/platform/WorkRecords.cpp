#include "platform/WorkRecords.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/Log.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FolderRemoval.h"
#include "platform/WorkEntries.h"

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
constexpr std::string_view recordPrefix = "work-";
constexpr std::string_view recordSuffix = ".record";
constexpr int openFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What proves an entry the one a command made: a file system, an inode and, where
// the file system keeps it, the birth time, so an inode used again is not taken for it.
struct Identity
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    std::uint32_t owner = 0;
    bool born = false;
    bool folder = false;

    bool operator==(const Identity&) const = default;
};

bool identityOf(int fd, Identity& identity)
{
    struct statx status
    {
    };
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return false;
    identity.major = status.stx_dev_major;
    identity.minor = status.stx_dev_minor;
    identity.inode = status.stx_ino;
    identity.owner = status.stx_uid;
    identity.born = (status.stx_mask & STATX_BTIME) != 0;
    identity.bornSeconds = identity.born ? status.stx_btime.tv_sec : 0;
    identity.bornNanoseconds = identity.born ? status.stx_btime.tv_nsec : 0;
    identity.folder = S_ISDIR(status.stx_mode);
    return true;
}

// The first line holds the identity; the path follows to the end of the file, as it
// may hold any byte but the zero.
std::string recordText(const Identity& identity, const fs::path& entry)
{
    char line[160];
    std::snprintf(line, sizeof(line), "%c %" PRIu32 " %" PRIu32 " %" PRIu64 " %d %" PRId64 " %" PRIu32 " %" PRIu32 "\n",
                  identity.folder ? 'd' : 'f', identity.major, identity.minor, identity.inode, identity.born ? 1 : 0,
                  identity.bornSeconds, identity.bornNanoseconds, identity.owner);
    return line + entry.native();
}

bool parseRecord(const std::string& text, Identity& identity, fs::path& entry)
{
    const auto lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return false;
    char kind = 0;
    int born = 0;
    const auto line = text.substr(0, lineEnd);
    if (std::sscanf(line.c_str(), "%c %" SCNu32 " %" SCNu32 " %" SCNu64 " %d %" SCNd64 " %" SCNu32 " %" SCNu32, &kind,
                    &identity.major, &identity.minor, &identity.inode, &born, &identity.bornSeconds,
                    &identity.bornNanoseconds, &identity.owner) != 8 ||
        (kind != 'd' && kind != 'f'))
        return false;
    identity.folder = kind == 'd';
    identity.born = born != 0;
    entry = text.substr(lineEnd + 1);
    return entry.is_absolute() && entry.has_filename();
}

std::string randomRecordName()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name(recordPrefix);
    for (int i = 0; i < 32; ++i)
        name += "0123456789abcdef"[generator() % 16];
    return name + std::string(recordSuffix);
}

bool isRecordName(std::string_view name)
{
    return name.size() > recordPrefix.size() + recordSuffix.size() && name.starts_with(recordPrefix) &&
           name.ends_with(recordSuffix);
}

// The folder, made for its owner alone when missing, opened without following a link.
int openRecordsFolder(const fs::path& folder)
{
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;)
    {
        const auto count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// Whether the entry the record names is still there as it was made.
bool recordedEntryStays(int record)
{
    Identity recorded;
    fs::path entry;
    if (::lseek(record, 0, SEEK_SET) != 0 || !parseRecord(readAll(record), recorded, entry))
        return false;
    const FileDescriptor fd(::open(entry.c_str(), openFlags));
    Identity found;
    return fd.get() >= 0 && identityOf(fd.get(), found) && found == recorded;
}

enum class Leftover
{
    handled, // removed, gone, or not the entry recorded: the record is done
    stays    // could not go now: the record waits for a later clean-up
};

Leftover removeRecordedEntry(const Identity& recorded, const fs::path& entry)
{
    const FileDescriptor parent(::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? Leftover::handled : Leftover::stays;
    const auto name = entry.filename();
    const FileDescriptor fd(::openat(parent.get(), name.c_str(), openFlags));
    if (fd.get() < 0)
        return errno == ENOENT || errno == ELOOP ? Leftover::handled : Leftover::stays;
    Identity found;
    if (!identityOf(fd.get(), found))
        return Leftover::stays;
    // Whatever has the name now and is not the entry made (the user's file of the same
    // name, a link) is not touched.
    if (!(found == recorded) || found.owner != ::geteuid())
        return Leftover::handled;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Leftover::stays;
    if (!stillNamedAt(fd.get(), parent.get(), name.c_str()))
        return Leftover::stays;
    const auto why = staleWorkEntryReason(name.native());
    const auto removal = removeOpenEntry(parent.get(), name.c_str(), fd.get(), entry);
    switch (removal.outcome)
    {
    case EntryRemoval::Outcome::removed: logLine(LogLevel::info, "Removed {}: {}.", loggedPath(entry), why); break;
    case EntryRemoval::Outcome::goneMeanwhile: break;
    case EntryRemoval::Outcome::stayed:
        logLine(LogLevel::warn, "Could not remove all of {} ({}): {}.", loggedPath(entry), why,
                removal.stayed.empty() ? removal.reason : loggedPath(removal.stayed) + " stays: " + removal.reason);
        return Leftover::stays;
    }
    return Leftover::handled;
}

// The record's lock is held while its entry is removed, so two clean-ups never work on one.
void removeRecord(int folder, const std::string& name)
{
    const FileDescriptor record(::openat(folder, name.c_str(), openFlags));
    struct stat status
    {
    };
    if (record.get() < 0 || ::fstat(record.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::flock(record.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamedAt(record.get(), folder, name.c_str()))
        return;
    Identity identity;
    fs::path entry;
    if (parseRecord(readAll(record.get()), identity, entry) && removeRecordedEntry(identity, entry) == Leftover::stays)
        return;
    ::unlinkat(folder, name.c_str(), 0);
}
} // namespace

fs::path workRecordsFolder(const fs::path& applicationDataFolder)
{
    return fs::absolute(applicationDataFolder).lexically_normal() / "work-records";
}

WorkRecord::WorkRecord(const fs::path& recordsFolder)
{
    if (recordsFolder.empty())
        return;
    folder = openRecordsFolder(recordsFolder);
    constexpr int attempts = 8;
    for (int attempt = 0; folder >= 0 && attempt < attempts; ++attempt)
    {
        name = randomRecordName();
        record = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (record < 0 && errno == EEXIST)
            continue;
        if (record < 0)
            break;
        // A clean-up that took the new, empty record first has removed it.
        if (::flock(record, LOCK_EX) == 0 && stillNamedAt(record, folder, name.c_str()))
            return;
        ::close(record);
        record = -1;
    }
    logLine(LogLevel::warn,
            "No work record can be kept in {} ({}): what a command killed on the way leaves outside the "
            "application's folders stays.",
            loggedPath(recordsFolder), std::generic_category().message(errno));
    forget();
}

WorkRecord::~WorkRecord()
{
    // An entry that could not all go keeps its record, for a later clean-up to finish.
    if (record >= 0 && !recordedEntryStays(record))
        ::unlinkat(folder, name.c_str(), 0);
    forget();
}

void WorkRecord::forget()
{
    if (record >= 0)
        ::close(record);
    if (folder >= 0)
        ::close(folder);
    record = -1;
    folder = -1;
}

void WorkRecord::note(const fs::path& entry)
{
    if (record < 0)
        return;
    const FileDescriptor made(::open(entry.c_str(), openFlags));
    Identity identity;
    if (made.get() < 0 || !identityOf(made.get(), identity))
        return;
    const auto text = recordText(identity, fs::absolute(entry).lexically_normal());
    if (::ftruncate(record, 0) != 0 || ::lseek(record, 0, SEEK_SET) != 0 || !writeAll(record, text))
        logLine(LogLevel::warn, "The work record of {} could not be written: {}.", loggedPath(entry),
                std::generic_category().message(errno));
}

void removeRecordedLeftovers(const fs::path& recordsFolder)
{
    try
    {
        const FileDescriptor folder(::open(recordsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0)
            return;
        // The names are read by the path, each then opened in the folder already open.
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(recordsFolder, error), end; !error && it != end; it.increment(error))
            if (isRecordName(it->path().filename().native()))
                names.push_back(it->path().filename().native());
        for (const auto& name : names)
            removeRecord(folder.get(), name);
    }
    catch (...)
    {
        // Whatever cannot be examined now stays for a later try.
    }
}
RecordedTemporaryFile::RecordedTemporaryFile(const std::function<fs::path(int attempt)>& nameFor, int attempts,
                                             const fs::path& recordsFolder)
    : record(recordsFolder)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const auto path = nameFor(attempt);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
        {
            error = std::error_code(errno, std::generic_category());
            return;
        }
        ::close(fd);
        if (lock.claim(path))
        {
            made = path;
            record.note(path);
            return;
        }
    }
}

RecordedTemporaryFile::~RecordedTemporaryFile()
{
    if (!made.empty() && lock.names(made))
        ::unlink(made.c_str());
}

} // namespace kovani::platform
