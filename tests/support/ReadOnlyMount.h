#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kovani::test
{
// Runs the action in a child process in which the folder is a read-only file system
// (a read-only bind of itself, in a mount namespace of the child's own, so the mount
// ends with it), and gives back the text the action returned. None when this machine
// lets the tests make no mount namespace.
std::optional<std::string> runWithReadOnlyMount(const std::filesystem::path& folder,
                                                const std::function<std::string()>& action);

// The same with the folder an empty file system of that many bytes (a tmpfs), for a
// disk that fills up.
std::optional<std::string> runWithSmallDisk(const std::filesystem::path& folder, std::size_t bytes,
                                            const std::function<std::string()>& action);

// The same with what mount does in the child's own mount namespace; false when it
// cannot mount.
std::optional<std::string> runWithMount(const std::function<bool()>& mount, const std::function<std::string()>& action);

// Runs the action in a child process with a mount namespace of its own, where it may
// mount and unmount what it likes: the mounts end with it. Gives back the text the
// action returned; none when this machine lets the tests make no mount namespace.
std::optional<std::string> runInOwnMountNamespace(const std::function<std::string()>& action);
} // namespace kovani::test
