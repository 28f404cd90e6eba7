#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/WorkEntries.h"

// Records of the work entries a command makes in a folder the user chose: an archive's
// temporary beside it, a kit folder built beside its place. That folder is the user's,
// so nothing in it is ever taken for a leftover by its name alone. The record lives in
// the application's own folder, locked by the command for as long as it runs, and names
// the entry with its identity (file system, inode, birth time). A killed command leaves
// its record behind with a free lock; a later clean-up removes the entry it names only
// while that is still the very entry made, and never anything else of that name.
namespace kovani::platform
{
// "<application data folder>/work-records".
std::filesystem::path workRecordsFolder(const std::filesystem::path& applicationDataFolder);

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

    // Notes the entry just made and locked at the path.
    void note(const std::filesystem::path& entry);

private:
    void forget();

    int folder = -1;
    int record = -1;
    std::string name;
};

// A file a command writes beside its target in a folder the user chose, made exclusively
// under the first free name that nameFor gives for attempts 0, 1, ... (a name something
// else has is passed over, never removed), locked while the command runs and recorded,
// so that a later clean-up can tell a killed command's leftover from the user's file of
// that name. Its name goes at the end: a publish by rename or hard link keeps only the
// target's.
class RecordedTemporaryFile
{
public:
    RecordedTemporaryFile(const std::function<std::filesystem::path(int attempt)>& nameFor, int attempts,
                          const std::filesystem::path& recordsFolder);
    ~RecordedTemporaryFile();
    RecordedTemporaryFile(const RecordedTemporaryFile&) = delete;
    RecordedTemporaryFile& operator=(const RecordedTemporaryFile&) = delete;

    // Empty when no file could be made: error then says why, or is empty when every
    // name was taken.
    const std::filesystem::path& path() const { return made; }
    std::error_code error;

private:
    std::filesystem::path made;
    // Goes last, once the temporary's name is gone.
    WorkRecord record;
    WorkEntryLock lock;
};

// Removes what the records no running command holds name: each entry only while it is
// still the one recorded, this user's and unlocked, through the checked removal of
// platform/FolderRemoval.h (logged with its path and why); then the record. A record
// whose entry cannot go now stays for a later try. Never throws.
void removeRecordedLeftovers(const std::filesystem::path& recordsFolder);
} // namespace kovani::platform
