#include "platform/WorkRecords.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "log/Log.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FolderListing.h"
#include "platform/FolderRemoval.h"
#include "platform/UnnamedFile.h"
#include "platform/WorkEntries.h"
#include "platform/WorkNames.h"

namespace fs = std::filesystem;

namespace kovani::platform
{
namespace
{
constexpr std::string_view recordPrefix = "work-";
constexpr std::string_view recordSuffix = ".record";
constexpr int openFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What a record holds: the path of its entry, written before the entry is made, and once
// it is made the identity it was made with; the token written into it.
struct Recorded
{
    RecordedKind kind = RecordedKind::file;
    std::string token;
    bool noted = false;
    EntryIdentity identity;
    fs::path entry;
};

char kindLetter(RecordedKind kind)
{
    switch (kind)
    {
    case RecordedKind::file: return 'f';
    case RecordedKind::folder: return 'd';
    case RecordedKind::emptyFolder: return 'e';
    }
    return 'f';
}

// The first line holds the kind, the token and the identity; the path follows to the end
// of the file, as it may hold any byte but the zero.
std::string recordText(const Recorded& recorded)
{
    const auto& identity = recorded.identity;
    char line[240];
    std::snprintf(line, sizeof(line),
                  "2 %c %s %d %" PRIu32 " %" PRIu32 " %" PRIu64 " %d %" PRId64 " %" PRIu32 " %" PRIu32 " %zu\n",
                  kindLetter(recorded.kind), recorded.token.empty() ? "-" : recorded.token.c_str(),
                  recorded.noted ? 1 : 0, identity.major, identity.minor, identity.inode, identity.born ? 1 : 0,
                  identity.bornSeconds, identity.bornNanoseconds, identity.owner, recorded.entry.native().size());
    return line + recorded.entry.native();
}

bool parseRecord(const std::string& text, Recorded& recorded)
{
    const auto lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return false;
    char kind = 0;
    int born = 0;
    int noted = 1;
    char token[65] = {};
    auto& identity = recorded.identity;
    const auto line = text.substr(0, lineEnd);
    bool parsed = false;
    // The path's length is told: a record rewritten shorter and killed before it was cut
    // may hold the old record's end after it.
    std::size_t length = text.size() - lineEnd - 1;
    if (line.starts_with("2 "))
        parsed =
            std::sscanf(line.c_str(),
                        "2 %c %64s %d %" SCNu32 " %" SCNu32 " %" SCNu64 " %d %" SCNd64 " %" SCNu32 " %" SCNu32 " %zu",
                        &kind, token, &noted, &identity.major, &identity.minor, &identity.inode, &born,
                        &identity.bornSeconds, &identity.bornNanoseconds, &identity.owner, &length) == 11 &&
            length <= text.size() - lineEnd - 1;
    else
        // Written before entries held a token: proven by their birth time alone.
        parsed = std::sscanf(line.c_str(), "%c %" SCNu32 " %" SCNu32 " %" SCNu64 " %d %" SCNd64 " %" SCNu32 " %" SCNu32,
                             &kind, &identity.major, &identity.minor, &identity.inode, &born, &identity.bornSeconds,
                             &identity.bornNanoseconds, &identity.owner) == 8;
    if (!parsed || (kind != 'd' && kind != 'f' && kind != 'e'))
        return false;
    recorded.kind = kind == 'f' ? RecordedKind::file : kind == 'd' ? RecordedKind::folder : RecordedKind::emptyFolder;
    recorded.token = token;
    if (recorded.token == "-")
        recorded.token.clear();
    recorded.noted = noted != 0;
    identity.folder = kind != 'f';
    identity.born = born != 0;
    recorded.entry = text.substr(lineEnd + 1, length);
    return recorded.entry.is_absolute() && recorded.entry.has_filename();
}

bool isEmptyFolder(int fd)
{
    bool empty = true;
    return listOpenFolder(fd,
                          [&](std::string_view, unsigned char)
                          {
                              empty = false;
                              return false;
                          }) == 0 &&
           empty;
}

// An empty folder, or a file of no bytes.
bool isEmpty(int fd)
{
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) ? isEmptyFolder(fd) : status.st_size == 0;
}

std::string randomRecordName()
{
    return std::string(recordPrefix) + randomHexName("", 32) + std::string(recordSuffix);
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

// What the entry open as fd is to the record that names it.
enum class Proof
{
    // Something else: another entry now has the name, or the inode.
    none,
    // Made by the record's command, its identity and birth time the recorded ones: it
    // goes with all it holds.
    whole,
    // The same, for an entry that goes only while it is empty.
    whileEmpty,
    // What the record names and nothing proves the command's own, nor another's: a token
    // that a copy carries too (cp -a, rsync -aX), an identity without a birth time, a
    // folder reserved but not yet noted. It goes to the Trash, never unlinked.
    unproven
};

// The entry is this user's, of the record's kind, made at the recorded inode and, where
// the file system keeps birth times, born then. Anything that contradicts the record (a
// birth time or a token of another, a user's file at an inode used again on a file
// system with tokens) makes it another's.
Proof proofOf(int fd, const Recorded& recorded)
{
    EntryIdentity found;
    if (!identityOf(fd, found) || found.folder != recorded.identity.folder || found.owner != ::geteuid())
        return Proof::none;
    const auto token = workTokenOf(fd);
    // Killed between making the entry and noting it: it is still empty then. One that
    // holds anything was filled by someone else.
    if (!recorded.noted)
        return (token.empty() || token == recorded.token) && isEmpty(fd) ? Proof::unproven : Proof::none;
    const auto& made = recorded.identity;
    // A file system that keeps neither a birth time nor a token (exFAT through FUSE) may
    // number its entries anew at each mount: the name is all that is left.
    if (!made.born && recorded.token.empty())
        return Proof::unproven;
    if (found.major != made.major || found.minor != made.minor || found.inode != made.inode)
        return Proof::none;
    if (made.born)
    {
        if (!found.born || found.bornSeconds != made.bornSeconds || found.bornNanoseconds != made.bornNanoseconds)
            return Proof::none;
        return recorded.identity.folder && recorded.kind == RecordedKind::emptyFolder ? Proof::whileEmpty
                                                                                      : Proof::whole;
    }
    // No birth time: the recorded token must be there.
    return token == recorded.token ? Proof::unproven : Proof::none;
}

// What the clean-up does with the entry open as fd as the record's.
StaleEntryVerdict verdictOn(int fd, const Recorded& recorded)
{
    switch (proofOf(fd, recorded))
    {
    case Proof::whole: return StaleEntryVerdict::remove;
    case Proof::whileEmpty: return isEmptyFolder(fd) ? StaleEntryVerdict::remove : StaleEntryVerdict::keep;
    case Proof::unproven: return StaleEntryVerdict::moveToTrash;
    case Proof::none: return StaleEntryVerdict::keep;
    }
    return StaleEntryVerdict::keep;
}

enum class Leftover
{
    handled, // removed, gone, or not the entry recorded: the record is done
    stays    // could not go now: the record waits for a later clean-up
};

// Whether the entry the record names is still there as it was made, in the folder open
// as parent: one that cannot be looked at now may be.
Leftover recordedEntryAt(int parent, const Recorded& recorded)
{
    const FileDescriptor fd(::openat(parent, recorded.entry.filename().c_str(), openFlags));
    if (fd.get() < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? Leftover::handled : Leftover::stays;
    // A folder that may go only while empty and holds something is not the record's now.
    return verdictOn(fd.get(), recorded) == StaleEntryVerdict::remove ? Leftover::stays : Leftover::handled;
}

// The entry's folder is not there: deleted, or on a drive that is away now. The nearest
// folder above it that is there tells: on the file system the record was made on, the
// folder is gone with the entry; elsewhere (a mount point left empty, or the folder the
// drive was mounted in) the drive may return with it.
Leftover missingFolder(const Recorded& recorded)
{
    const auto& made = recorded.identity;
    if (made.major == 0 && made.minor == 0)
        return Leftover::handled;
    for (auto above = recorded.entry.parent_path(); above.has_relative_path(); above = above.parent_path())
    {
        struct stat status
        {
        };
        if (::stat(above.c_str(), &status) == 0)
            return major(status.st_dev) == made.major && minor(status.st_dev) == made.minor ? Leftover::handled
                                                                                            : Leftover::stays;
        if (errno != ENOENT && errno != ENOTDIR)
            return Leftover::stays;
    }
    return Leftover::stays;
}

Leftover recordedEntryAt(const Recorded& recorded)
{
    const FileDescriptor parent(::open(recorded.entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? missingFolder(recorded) : Leftover::stays;
    return recordedEntryAt(parent.get(), recorded);
}

// Through the one checked removal of work entries: opened, locked, proven the recorded
// entry, removed and logged there.
Leftover removeRecordedEntry(const Recorded& recorded, const std::function<bool()>& keepGoing)
{
    const auto& entry = recorded.entry;
    const FileDescriptor parent(::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? missingFolder(recorded) : Leftover::stays;
    // Stopped while the folder was being opened, which a drive that does not answer holds.
    if (keepGoing && !keepGoing())
        return Leftover::stays;
    const auto name = entry.filename().native();
    RemovalOptions options;
    options.emptyOnly = recorded.identity.folder && recorded.kind == RecordedKind::emptyFolder;
    if (keepGoing)
        options.afterStep = [&keepGoing]
        {
            if (!keepGoing())
                throw std::runtime_error("The removal was stopped.");
        };
    const auto proven = [&](const OpenStaleEntry& open) { return verdictOn(open.fd, recorded); };
    const auto why = recorded.kind == RecordedKind::emptyFolder
                         ? "an empty folder a run claimed for a name and ended before it moved its work in"
                         : staleWorkEntryReason(name);
    if (removeStaleWorkEntryAt(parent.get(), entry.parent_path(), name,
                               recorded.kind == RecordedKind::file ? WorkEntryKind::file : WorkEntryKind::folder,
                               proven, why, options))
        return Leftover::handled;
    return recordedEntryAt(parent.get(), recorded);
}

// The record's lock is held while its entry is removed, so two clean-ups never work on one.
void removeRecord(int folder, const std::string& name, const std::function<bool()>& keepGoing)
{
    const FileDescriptor record(::openat(folder, name.c_str(), openFlags));
    struct stat status
    {
    };
    if (record.get() < 0 || ::fstat(record.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::flock(record.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamedAt(record.get(), folder, name.c_str()))
        return;
    Recorded recorded;
    if (parseRecord(readAll(record.get()), recorded) && removeRecordedEntry(recorded, keepGoing) == Leftover::stays)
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
        {
            token = randomHexName("", 32);
            return;
        }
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
    Recorded recorded;
    if (record >= 0 && !(::lseek(record, 0, SEEK_SET) == 0 && parseRecord(readAll(record), recorded) &&
                         recordedEntryAt(recorded) == Leftover::stays))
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

bool WorkRecord::write(const std::string& text)
{
    // Written over the record in place, never emptied first: a kill on the way leaves the
    // record before or after it whole. Flushed before the entry is made: a record lost
    // with the power would leave the entry for good.
    for (std::size_t done = 0; done < text.size();)
    {
        const auto written = ::pwrite(record, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (written == 0 || (written < 0 && errno != EINTR))
            return false;
        done += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    return ::ftruncate(record, static_cast<off_t>(text.size())) == 0 && ::fdatasync(record) == 0;
}

void WorkRecord::reserve(const fs::path& entry, RecordedKind kind)
{
    reserved = fs::absolute(entry).lexically_normal();
    reservedKind = kind;
    noted = false;
    if (record < 0)
        return;
    Recorded recorded;
    recorded.kind = kind;
    recorded.token = token;
    recorded.entry = reserved;
    // The file system the entry is made on, known before it is: a record whose folder
    // is missing later tells a drive that is away from a folder deleted.
    struct stat folderStatus
    {
    };
    if (::stat(reserved.parent_path().c_str(), &folderStatus) == 0)
    {
        recorded.identity.major = major(folderStatus.st_dev);
        recorded.identity.minor = minor(folderStatus.st_dev);
    }
    if (!write(recordText(recorded)))
        logLine(LogLevel::warn, "The work record of {} could not be written: {}.", loggedPath(entry),
                std::generic_category().message(errno));
}

void WorkRecord::note(int fd)
{
    if (record < 0)
        return;
    Recorded recorded;
    recorded.kind = reservedKind;
    recorded.token = token;
    recorded.entry = reserved;
    // Where no token can be written the identity alone is noted: on a file system that
    // keeps no birth time either, nothing proves the entry the one made: it goes to the Trash.
    if (!writeWorkToken(fd, token))
        recorded.token.clear();
    recorded.noted = identityOf(fd, recorded.identity);
    noted = recorded.noted;
    notedIdentity = recorded.identity;
    if (recorded.token.empty() && !recorded.noted)
        return;
    if (!write(recordText(recorded)))
        logLine(LogLevel::warn, "The work record of {} could not be written: {}.", loggedPath(reserved),
                std::generic_category().message(errno));
}

void WorkRecord::unmark()
{
    if (!noted || reserved.empty())
        return;
    const FileDescriptor entry(::open(reserved.c_str(), openFlags));
    EntryIdentity found;
    if (entry.get() >= 0 && identityOf(entry.get(), found) && found == notedIdentity)
        removeWorkToken(entry.get());
}

void WorkRecord::withdraw()
{
    noted = false;
    reserved.clear();
    if (record >= 0)
        write({});
}

void WorkRecord::note(const fs::path& entry)
{
    const FileDescriptor made(::open(entry.c_str(), openFlags));
    EntryIdentity identity;
    if (made.get() < 0 || !identityOf(made.get(), identity))
        return;
    reserve(entry, identity.folder ? RecordedKind::folder : RecordedKind::file);
    note(made.get());
}

namespace
{
// Makes the file at the path, which must not exist, with the record's token and identity
// noted before it gets its name, where the file system makes files without one: it
// never stands there unmarked. Elsewhere it is marked just after it is made. Returns 0
// or the errno value.
int makeMarkedFile(const fs::path& path, WorkRecord& record, const std::function<void()>& step)
{
    const FileDescriptor unnamed(openUnnamedFile(path.parent_path()));
    if (unnamed.get() >= 0)
    {
        record.note(unnamed.get());
        step();
        const int failure = nameUnnamedFile(unnamed.get(), path);
        if (failure == 0)
            return 0;
        if (failure == EEXIST)
        {
            record.withdraw();
            return EEXIST;
        }
    }
    const FileDescriptor made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (made.get() < 0)
    {
        const int failure = errno;
        record.withdraw();
        return failure;
    }
    record.note(made.get());
    return 0;
}
} // namespace

void removeRecordedLeftovers(const fs::path& recordsFolder, const std::function<bool()>& keepGoing)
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
        {
            if (keepGoing && !keepGoing())
                return;
            removeRecord(folder.get(), name, keepGoing);
        }
    }
    catch (...)
    {
        // Whatever cannot be examined now stays for a later try.
    }
}

RecordedTemporaryFile::RecordedTemporaryFile(const std::function<fs::path(int attempt)>& nameFor, int attempts,
                                             const fs::path& recordsFolder, const std::function<void()>& afterStep)
    : record(recordsFolder)
{
    const auto step = [&afterStep]
    {
        if (afterStep)
            afterStep();
    };
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const auto path = nameFor(attempt);
        record.reserve(path, RecordedKind::file);
        step();
        const int failure = makeMarkedFile(path, record, step);
        if (failure == EEXIST)
            continue;
        if (failure != 0)
        {
            error = std::error_code(failure, std::generic_category());
            return;
        }
        step();
        if (lock.claim(path))
        {
            made = path;
            return;
        }
    }
}

RecordedTemporaryFile::~RecordedTemporaryFile()
{
    if (!made.empty() && lock.names(made))
        ::unlink(made.c_str());
}

void createRecordedFolder(const fs::path& folder, WorkEntryLock& lock, WorkRecord& record,
                          const std::function<void()>& afterStep)
{
    const auto step = [&afterStep]
    {
        if (afterStep)
            afterStep();
    };
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        record.reserve(folder, RecordedKind::folder);
        step();
        if (::mkdir(folder.c_str(), 0777) != 0)
        {
            const std::error_code failure(errno, std::generic_category());
            record.withdraw();
            throw fs::filesystem_error("Cannot create the work folder", folder, failure);
        }
        step();
        {
            const FileDescriptor made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.get() >= 0)
                record.note(made.get());
        }
        step();
        if (lock.claim(folder))
            return;
        // Another command's cleaner took the new, still unlocked folder for a leftover.
    }
    throw fs::filesystem_error("Cannot lock the work folder", folder,
                               std::make_error_code(std::errc::resource_unavailable_try_again));
}

} // namespace kovani::platform
