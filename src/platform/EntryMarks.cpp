/*
 * Stores, reads and removes small extended attributes through an open descriptor, so no path is
 * looked up again.
 */
#include "platform/EntryMarks.h"

#include <array>
#include <cerrno>

#include <sys/xattr.h>

namespace kovani::platform
{
bool writeMark(int fd, const char* attribute, std::string_view value)
{
    return ::fsetxattr(fd, attribute, value.data(), value.size(), 0) == 0;
}

std::string markOf(int fd, const char* attribute)
{
    std::array<char, 128> value{};
    // A value over 128 bytes fails with ERANGE and reads as empty, like a missing one.
    const auto size = ::fgetxattr(fd, attribute, value.data(), value.size());
    return size > 0 ? std::string(value.data(), static_cast<std::size_t>(size)) : std::string();
}

bool removeMark(int fd, const char* attribute)
{
    return ::fremovexattr(fd, attribute) == 0 || errno == ENODATA || errno == ENOTSUP;
}
} // namespace kovani::platform
