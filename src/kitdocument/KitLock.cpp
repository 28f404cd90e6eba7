#include "kitdocument/KitLock.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "kitdocument/StudioLocks.h"
#include "platform/LocksFolder.h"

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
    return locksFolder(applicationDataFolder) / fmt::format("KovaniStudio-kit-{:016x}", pathDigest(canonical.string()));
}

std::shared_ptr<kovani::platform::FileLock>
acquireKitLock(const fs::path& kitFile, const fs::path& applicationDataFolder, std::string* whyUnlocked)
{
    const auto lockFile = kitLockFile(kitFile, applicationDataFolder);
    try
    {
        return kovani::platform::LocksFolder(lockFile.parent_path()).tryLock(lockFile.filename().native());
    }
    catch (const std::runtime_error& problem)
    {
        // Without a lock file (an application data folder that cannot be written) no
        // instance can hold the kit: it opens unlocked rather than not at all.
        if (whyUnlocked != nullptr)
            *whyUnlocked = problem.what();
        return std::make_shared<kovani::platform::FileLock>(lockFile);
    }
}
} // namespace kitdocument
