#include "support/ReadOnlyMount.h"

#include "support/ForeignMount.h"

#include <cerrno>

#include <sched.h>
#include <sys/mount.h>

namespace kovani::test
{
namespace
{
bool makeReadOnly(const std::filesystem::path& folder)
{
    // Root makes a mount namespace; anyone else one inside a user namespace of their own.
    if (::unshare(CLONE_NEWNS) != 0 && (errno != EPERM || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0))
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}
} // namespace

std::optional<std::string> runWithReadOnlyMount(const std::filesystem::path& folder,
                                                const std::function<std::string()>& action)
{
    return runInPreparedChild([&] { return makeReadOnly(folder); }, action);
}
} // namespace kovani::test
