/*
 * Recognises the temporaries of atomic saves by name, marks them through an extended attribute,
 * and locks or clears them. Clean-up hands a name test and a mark check to removeStaleWorkEntries,
 * which takes an entry's lock before it runs the check, so a temporary whose writer still holds
 * the lock is left alone.
 */
#include "platform/SaveTemporaries.h"

#include <string>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/EntryMarks.h"
#include "platform/WorkEntries.h"
#include "platform/WorkNames.h"

namespace kovani::platform
{
namespace
{
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

bool isTemporaryNameOfShape(std::string_view fileName, const TemporaryNameShape& shape)
{
    // For the save shape this is 1 + 5 + 12 = 18. A name must be longer, as ".a.tmp-0123456789ab"
    // with 19 is, so the target's part is never empty; its marker is then looked for at 19 - 18 +
    // 1 = 2.
    const std::size_t fixed = 1 + shape.marker.size() + shape.suffixLength;
    if (fileName.size() <= fixed || fileName.front() != '.')
        return false;
    const auto suffix = fileName.substr(fileName.size() - shape.suffixLength);
    return fileName.substr(fileName.size() - fixed + 1, shape.marker.size()) == shape.marker &&
           suffix.find_first_not_of(shape.suffixAlphabet) == std::string_view::npos;
}

bool isTemporaryNameOfShapeFor(std::string_view fileName, const TemporaryNameShape& shape, std::string_view targetName)
{
    // The exact length matters: by its start alone, a temporary of "a.wav" would also pass for the
    // target "a".
    return isTemporaryNameOfShape(fileName, shape) && !targetName.empty() &&
           fileName.size() == 1 + targetName.size() + shape.marker.size() + shape.suffixLength &&
           fileName.substr(1, targetName.size()) == targetName;
}

std::string randomTemporaryName(std::string_view targetName, const TemporaryNameShape& shape)
{
    return randomName("." + std::string(targetName) + std::string(shape.marker), shape.suffixLength,
                      shape.suffixAlphabet);
}

bool isSaveTemporaryName(std::string_view fileName)
{
    return isTemporaryNameOfShape(fileName, saveTemporaryShape);
}

bool isSaveTemporaryOf(std::string_view fileName, std::string_view targetName)
{
    return isTemporaryNameOfShapeFor(fileName, saveTemporaryShape, targetName);
}

bool markSaveTemporary(int fd)
{
    return writeMark(fd, saveTemporaryAttribute, "1");
}

bool isMarkedSaveTemporary(int fd)
{
    return markOf(fd, saveTemporaryAttribute) == "1";
}

bool unmarkSaveTemporary(int fd)
{
    return removeMark(fd, saveTemporaryAttribute);
}

namespace
{
// The mark copies with the file (cp -a, rsync -X): beside the user's files a marked
// temporary goes to the Trash; in the application's own folders it is unlinked.
StaleEntryVerdict trashWhenMarked(const OpenStaleEntry& entry)
{
    return isMarkedSaveTemporary(entry.fd) ? StaleEntryVerdict::moveToTrash : StaleEntryVerdict::keep;
}

StaleEntryVerdict removeWhenMarked(const OpenStaleEntry& entry)
{
    return isMarkedSaveTemporary(entry.fd) ? StaleEntryVerdict::remove : StaleEntryVerdict::keep;
}
} // namespace

void removeStaleSaveTemporaries(const std::filesystem::path& target)
{
    const auto targetName = target.filename().string();
    // A bare file name has an empty parent path, which stands for the current folder.
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    removeStaleWorkEntries(
        folder, WorkEntryKind::file,
        [&targetName](std::string_view name) { return isSaveTemporaryOf(name, targetName); }, trashWhenMarked);
}

void removeStaleSaveTemporariesIn(const std::filesystem::path& folder)
{
    removeStaleWorkEntries(folder, WorkEntryKind::file, isSaveTemporaryName, removeWhenMarked);
}

SaveTemporaryLock::~SaveTemporaryLock()
{
    release();
}

void SaveTemporaryLock::release()
{
    if (held >= 0)
        ::close(held);
    held = -1;
}

bool SaveTemporaryLock::hold(int fd)
{
    release();
    // The duplicate shares its open file description with fd, and flock belongs to that
    // description: the lock lasts until both are closed.
    held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        return false;
    int locked = -1;
    // A signal can interrupt the wait for the lock; only then is it tried again.
    while ((locked = ::flock(held, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    if (locked == 0)
        return true;
    release();
    return false;
}

// The path is compared after the lock is granted, because a cleaner that held it may have unlinked
// the file meanwhile. lstat keeps a link at the path from passing for the file.
bool SaveTemporaryLock::claim(int fd, const std::filesystem::path& temporary)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    if (hold(fd) && ::fstat(held, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 && sameFile(opened, named))
        return true;
    release();
    return false;
}
} // namespace kovani::platform
