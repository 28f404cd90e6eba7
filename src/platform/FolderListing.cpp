#include "platform/FolderListing.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>

#include "platform/FileDescriptor.h"

namespace kovani::platform
{
int listOpenFolder(int folder, const std::function<bool(std::string_view, unsigned char)>& visit)
{
    // Close-on-exec: a plug-in scan may start a process from another thread meanwhile.
    FileDescriptor copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0)
        return errno;
    DIR* listing = ::fdopendir(copy.get());
    if (listing == nullptr)
        return errno;
    copy.release();
    // The copy shares its position with the folder's descriptor: start from the top.
    ::rewinddir(listing);
    int error = 0;
    while (true)
    {
        errno = 0;
        const dirent* found = ::readdir(listing);
        if (found == nullptr)
        {
            error = errno;
            break;
        }
        const std::string_view name = found->d_name;
        if (name != "." && name != ".." && !visit(name, found->d_type))
            break;
    }
    ::closedir(listing);
    return error;
}
} // namespace kovani::platform
