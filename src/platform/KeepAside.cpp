#include "platform/KeepAside.h"

#include <sys/stat.h>

#include "platform/ExclusivePublish.h"

namespace kovani::platform
{
namespace
{
bool isSameEntry(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
} // namespace

KeptAside keepAside(const std::filesystem::path& path, const std::string& keptName)
{
    const auto folder = path.parent_path();
    for (int number = 1; number < 1000; ++number)
    {
        const auto kept = folder / (number == 1 ? keptName : keptName + "-" + std::to_string(number));
        const auto error = publishFileExclusively(path, kept);
        if (!error)
        {
            // After the hard-link fallback the entry keeps its own name too; a new
            // file another process put there after a real rename is left alone.
            if (isSameEntry(path, kept))
            {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
            return {kept, {}};
        }
        if (error != std::errc::file_exists)
            return {{}, error};
    }
    return {{}, std::make_error_code(std::errc::file_exists)};
}
} // namespace kovani::platform
