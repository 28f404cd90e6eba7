/*
 * Runs a test's action in a child process whose mounts stay its own. The functions for a read-only
 * folder, a small disk or a bare namespace differ only in the mount step they hand to
 * runWithMount, which puts it behind ownMountNamespace and passes both, with the action, to
 * runInPreparedChild.
 */
#include "support/ReadOnlyMount.h"

#include "support/ForeignMount.h"

#include <cerrno>
#include <string>

#include <sched.h>
#include <sys/mount.h>

namespace kovani::test
{
namespace
{
bool ownMountNamespace()
{
    // Root makes a mount namespace; anyone else one inside a user namespace of their own.
    if (::unshare(CLONE_NEWNS) != 0 && (errno != EPERM || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0))
        return false;
    // A new namespace inherits shared propagation, so without this recursive change to private a
    // later mount could show up in the machine's own tree.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
} // namespace

std::optional<std::string> runWithReadOnlyMount(const std::filesystem::path& folder,
                                                const std::function<std::string()>& action)
{
    return runWithMount(
        [&]
        {
            // The kernel ignores MS_RDONLY on the call that makes a bind, so a second call
            // remounts the bind read-only.
            return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        },
        action);
}

std::optional<std::string> runWithSmallDisk(const std::filesystem::path& folder, std::size_t bytes,
                                            const std::function<std::string()>& action)
{
    return runWithMount(
        [&]
        {
            const auto options = "size=" + std::to_string(bytes);
            return ::mount("kovani-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        },
        action);
}

std::optional<std::string> runWithMount(const std::function<bool()>& mount, const std::function<std::string()>& action)
{
    // The order matters: if the namespace cannot be had, mount is not called and the test's
    // surroundings stay unmounted.
    return runInPreparedChild([&] { return ownMountNamespace() && mount(); }, action);
}

std::optional<std::string> runInOwnMountNamespace(const std::function<std::string()>& action)
{
    return runWithMount([] { return true; }, action);
}
} // namespace kovani::test
