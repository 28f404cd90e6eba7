#pragma once

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace kovani::platform
{
// An open file descriptor, closed when it goes out of scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    // Hands the descriptor over; this one no longer closes it.
    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
    // Closes now; false when closing reports an error (a late write failure).
    bool close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
    }

private:
    int fd;
};

// Writes all bytes, going on after interruptions; false on an error, with errno set.
inline bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty())
    {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
} // namespace kovani::platform
