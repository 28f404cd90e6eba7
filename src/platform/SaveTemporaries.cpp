#include "platform/SaveTemporaries.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/WorkEntries.h"

namespace kovani::platform
{
namespace
{
constexpr std::string_view temporaryMarker = ".tmp-";
constexpr std::size_t suffixLength = 12;

bool isLowerHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

bool isSaveTemporaryName(std::string_view fileName)
{
    const std::size_t fixed = 1 + temporaryMarker.size() + suffixLength;
    if (fileName.size() <= fixed || fileName.front() != '.')
        return false;
    const auto suffix = fileName.substr(fileName.size() - suffixLength);
    const auto marker =
        fileName.substr(fileName.size() - suffixLength - temporaryMarker.size(), temporaryMarker.size());
    return marker == temporaryMarker && isLowerHex(suffix);
}

bool isSaveTemporaryOf(std::string_view fileName, std::string_view targetName)
{
    return isSaveTemporaryName(fileName) && !targetName.empty() &&
           fileName.size() == 1 + targetName.size() + temporaryMarker.size() + suffixLength &&
           fileName.substr(1, targetName.size()) == targetName;
}

void removeStaleSaveTemporaries(const std::filesystem::path& target)
{
    const auto targetName = target.filename().string();
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    removeStaleWorkEntries(folder, WorkEntryKind::file,
                           [&targetName](std::string_view name) { return isSaveTemporaryOf(name, targetName); });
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

bool SaveTemporaryLock::claim(int fd, const std::filesystem::path& temporary)
{
    release();
    held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        return false;
    int locked = -1;
    while ((locked = ::flock(held, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    struct stat opened
    {
    };
    struct stat named
    {
    };
    if (locked == 0 && ::fstat(held, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        sameFile(opened, named))
        return true;
    release();
    return false;
}
} // namespace kovani::platform
