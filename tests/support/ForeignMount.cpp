/*
 * Runs an action in a forked child that first prepares its surroundings, here by mounting another
 * file system in a mount namespace of its own. The child sends the action's text back through a
 * pipe and reports by its exit status whether the preparation worked. The parent gets no value
 * when it did not, so a caller can tell that from an empty answer.
 */
#include "support/ForeignMount.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovani::test
{
namespace
{
// The exit status for a failed preparation; the child's other exits here use 0 and 1.
constexpr int cannotMount = 77;

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Mounts the file system at the folder; the command that undoes it is set on success.
bool mountAt(const std::filesystem::path& folder, ForeignFileSystem kind, std::string& undo)
{
    if (kind == ForeignFileSystem::tmpfs)
    {
        undo = "umount " + quoted(folder);
        return ::mount("none", folder.c_str(), "tmpfs", 0, nullptr) == 0;
    }
    // The image lies beside the folder, not in it, where the mount would hide it.
    const auto image = folder.parent_path() / (folder.filename().string() + ".img");
    if (kind == ForeignFileSystem::ext4WithoutBirthTimes)
    {
        undo = "umount " + quoted(folder);
        // Inodes of 128 bytes have no room for ext4's extra fields, the birth time among them.
        return run("truncate -s 32M " + quoted(image) + " && mkfs.ext4 -q -F -I 128 " + quoted(image)) &&
               run("mount -o loop " + quoted(image) + " " + quoted(folder));
    }
    if (!run("truncate -s 64M " + quoted(image) + " && mkfs.exfat " + quoted(image)))
        return false;
    // FUSE's exFAT wants a block device.
    FILE* losetup = ::popen(("losetup -f --show " + quoted(image) + " 2>/dev/null").c_str(), "r");
    if (losetup == nullptr)
        return false;
    char device[256] = {};
    const bool attached = std::fgets(device, sizeof device, losetup) != nullptr;
    ::pclose(losetup);
    std::string loop(device);
    // losetup ends the name with a line break, which would split the commands built from it:
    // "/dev/loop3\n" becomes "/dev/loop3".
    while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' '))
        loop.pop_back();
    if (!attached || loop.empty())
        return false;
    // The order matters: the loop device is in use until the folder is unmounted.
    undo = "umount " + quoted(folder) + "; losetup -d " + loop;
    if (run("mount.exfat-fuse " + loop + " " + quoted(folder)))
        return true;
    // Detached here because the child exits without running undo when the preparation fails.
    run("losetup -d " + loop);
    return false;
}
} // namespace

std::optional<std::string> runInPreparedChild(const std::function<bool()>& prepare,
                                              const std::function<std::string()>& action,
                                              const std::function<void()>& undo)
{
    int pipe[2];
    // Close-on-exec keeps the pipe out of the commands the child starts: one that lived on with
    // the write end would keep the parent from seeing the end of the text.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipe[0]);
        if (!prepare())
            ::_exit(cannotMount);
        std::string text;
        try
        {
            text = action();
        }
        catch (const std::exception& error)
        {
            text = std::string("the action threw: ") + error.what();
        }
        if (undo)
            undo();
        // A pipe may take only part of a long text at once, so the rest is sent from where the
        // last write stopped.
        for (std::size_t at = 0; at < text.size();)
        {
            const auto written = ::write(pipe[1], text.data() + at, text.size() - at);
            if (written <= 0)
                ::_exit(1);
            at += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[4096];
    // Read to the end before waiting: a child with more text than the pipe holds would block in
    // write while the parent waited for its exit.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    // After a failed fork the parent held the only write end, so the loop above ended at once.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == cannotMount)
        return std::nullopt;
    return text;
}

std::optional<std::string> runWithForeignMount(const std::filesystem::path& folder, ForeignFileSystem kind,
                                               const std::function<std::string()>& action)
{
    // Filled in the child's copy of memory, where undo also runs; the parent's string stays empty.
    std::string undo;
    return runInPreparedChild(
        [&]
        {
            // Mounts are made private first, since a new namespace may still share them, and the
            // new mount would then show up outside the child.
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mountAt(folder, kind, undo);
        },
        action, [&] { run(undo); });
}
} // namespace kovani::test
