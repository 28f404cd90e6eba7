#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/FileIdentity.h"
#include "platform/WorkEntries.h"

// Records of the work entries a command makes in a folder the user chose: an archive's
// temporary beside it, a kit folder built beside its place. That folder is the user's,
// so nothing in it is ever taken for a leftover by its name alone. The record lives in
// the application's own folder, locked by the command for as long as it runs. It names
// the entry before the entry is made, then its identity (file system, inode, birth
// time) and a token written into it. A killed command leaves its record behind with a
// free lock; a later clean-up unlinks the entry it names only while its identity and
// birth time prove it the very entry made. What the record names and nothing proves
// either way (a token a user's copy carries too, a file system without birth times, an
// entry killed before it was noted, still empty) goes to the desktop Trash; what proves
// another's stays.
namespace kovani::platform
{
// "<application data folder>/work-records".
std::filesystem::path workRecordsFolder(const std::filesystem::path& applicationDataFolder);

// What a record names: what its clean-up may remove of it.
enum class RecordedKind
{
    file,
    folder,
    // A folder claimed for its name and left empty until work is moved over it: it goes
    // only while nothing is in it.
    emptyFolder
};

class WorkRecord
{
public:
    // Starts a record in the folder, made for its owner alone when missing; an empty path
    // records nothing. A record that cannot be made is logged and the command goes on
    // unrecorded: were it killed, its entry would stay where it is.
    explicit WorkRecord(const std::filesystem::path& recordsFolder);
    // The command has ended, its entry published or removed: the record goes. An entry
    // still there as it was made (its removal could not finish) keeps its record.
    ~WorkRecord();
    WorkRecord(const WorkRecord&) = delete;
    WorkRecord& operator=(const WorkRecord&) = delete;

    // Writes the path the entry is about to be made at, before it is made: a command
    // killed before its entry appears leaves a record naming nothing of its own there,
    // which the clean-up drops.
    void reserve(const std::filesystem::path& entry, RecordedKind kind);
    // Writes the record's token into the entry just made at the reserved path, open as
    // fd, and notes its identity: on a file system that keeps no birth time the token
    // alone tells it from whatever later takes its name and its inode.
    void note(int fd);
    // Nothing was made at the reserved path (something else had it): the record names
    // nothing now.
    void withdraw();
    // Reserves and notes the entry just made at the path (not following a link).
    void note(const std::filesystem::path& entry);
    // Takes the token off the noted entry, still at the reserved path, as it is about to
    // be published: the published entry, and a user's copy of it, carry no mark of the
    // application's. Where no birth time tells, the identity alone no longer proves it:
    // killed before its publish, it stays where it is.
    void unmark();

private:
    bool write(const std::string& text);
    void forget();

    int folder = -1;
    int record = -1;
    std::string name;
    std::string token;
    std::filesystem::path reserved;
    RecordedKind reservedKind = RecordedKind::file;
    bool noted = false;
    EntryIdentity notedIdentity;
};

// A file a command writes beside its target in a folder the user chose, made exclusively
// under the first free name that nameFor gives for attempts 0, 1, ... (a name something
// else has is passed over, never removed), recorded before it is made, locked while the
// command runs, so that a later clean-up can tell a killed command's leftover from the
// user's file of that name. Its name goes at the end: a publish by rename or hard link
// keeps only the target's. afterStep is called after each step that changes the disk:
// a test stops the command there.
class RecordedTemporaryFile
{
public:
    RecordedTemporaryFile(const std::function<std::filesystem::path(int attempt)>& nameFor, int attempts,
                          const std::filesystem::path& recordsFolder, const std::function<void()>& afterStep = {});
    ~RecordedTemporaryFile();
    RecordedTemporaryFile(const RecordedTemporaryFile&) = delete;
    RecordedTemporaryFile& operator=(const RecordedTemporaryFile&) = delete;

    // Empty when no file could be made: error then says why, or is empty when every
    // name was taken.
    const std::filesystem::path& path() const { return made; }
    std::error_code error;

    // Takes the token off the file, as it is about to be published (WorkRecord::unmark).
    void unmark() { record.unmark(); }

private:
    std::filesystem::path made;
    // Goes last, once the temporary's name is gone.
    WorkRecord record;
    WorkEntryLock lock;
};

// Creates the folder, which must not exist yet, as createLockedFolder does, with the
// record written before it is made and noting it once it is. afterStep as above.
void createRecordedFolder(const std::filesystem::path& folder, WorkEntryLock& lock, WorkRecord& record,
                          const std::function<void()>& afterStep = {});

// Removes what the records no running command holds name: each entry only while it is
// proven the one recorded, this user's and unlocked, through the checked removal of
// platform/FolderRemoval.h (logged with its path and why), an unproven one to the Trash;
// then the record. A record
// whose entry cannot go now stays for a later try. It stops, between records or in the
// middle of a folder, once keepGoing says no: what it left is still recorded. Never throws.
void removeRecordedLeftovers(const std::filesystem::path& recordsFolder, const std::function<bool()>& keepGoing = {});
} // namespace kovani::platform
