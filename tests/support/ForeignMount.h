#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kovani::test
{
// File systems unlike the one the tests run on.
enum class ForeignFileSystem
{
    // A system internal mount: the desktop Trash takes nothing from it.
    tmpfs,
    // exFAT through FUSE: no extended attributes, no O_TMPFILE, no birth time.
    exfatThroughFuse,
    // ext4 with 128-byte inodes: no birth time, inodes used again at once.
    ext4WithoutBirthTimes,
};

// Runs the action in a forked child once prepare, run there first, says yes, then the
// child's undo; gives back the text the action returned. None when prepare said no.
std::optional<std::string> runInPreparedChild(const std::function<bool()>& prepare,
                                              const std::function<std::string()>& action,
                                              const std::function<void()>& undo = {});

// Runs the action in a child process in which the empty folder is a fresh file system of
// that kind (a loop image or tmpfs, in a mount namespace of the child's own, unmounted
// when the action ends), and gives back the text the action returned. None when this
// machine cannot make or mount it.
std::optional<std::string> runWithForeignMount(const std::filesystem::path& folder, ForeignFileSystem kind,
                                               const std::function<std::string()>& action);
} // namespace kovani::test
