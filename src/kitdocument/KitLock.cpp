#include "kitdocument/KitLock.h"

#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kitdocument
{
namespace
{
// FNV-1a: stable across builds and processes, which std::hash does not promise.
std::uint64_t pathDigest(const std::string& text)
{
    std::uint64_t digest = 14695981039346656037ull;
    for (const unsigned char c : text)
    {
        digest ^= c;
        digest *= 1099511628211ull;
    }
    return digest;
}
} // namespace

fs::path kitLockFile(const fs::path& kitFile, const fs::path& applicationDataFolder)
{
    std::error_code error;
    auto canonical = fs::weakly_canonical(fs::absolute(kitFile), error);
    if (error)
        canonical = fs::absolute(kitFile).lexically_normal();
    return fs::absolute(applicationDataFolder).lexically_normal() / "locks" /
           fmt::format("KovaniStudio-kit-{:016x}", pathDigest(canonical.string()));
}

std::shared_ptr<kovani::platform::FileLock> acquireKitLock(const fs::path& kitFile,
                                                           const fs::path& applicationDataFolder)
{
    const auto lockFile = kitLockFile(kitFile, applicationDataFolder);
    std::error_code error;
    fs::create_directories(lockFile.parent_path(), error);
    auto lock = std::make_shared<kovani::platform::FileLock>(lockFile);
    if (lock->tryLock())
        return lock;
    // Without a lock file (an application data folder that cannot be written) no
    // instance can hold the kit: it opens unlocked rather than not at all.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0)
        return lock;
    ::close(fd);
    return nullptr;
}
} // namespace kitdocument
