#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/FileLock.h"

// A saved kit is written through on every edit, so two running instances with
// the same kit open would overwrite each other's edits. Each instance holds an
// inter-process lock per open kit, as it does for a draft.
namespace kitdocument
{
// The lock file of a saved kit: "<application data folder>/locks/KovaniStudio-kit-"
// and 16 hex digits naming the kit file's canonical path, so that every spelling of
// one kit file meets the same lock.
std::filesystem::path kitLockFile(const std::filesystem::path& kitFile,
                                  const std::filesystem::path& applicationDataFolder);

// Tries the kit's lock without waiting: the held lock, or null when another holder
// has it. When no lock can be had at all, a lock that is not held: the kit then opens
// without one, and whyUnlocked (when given) gets the sentence that says why.
std::shared_ptr<kovani::platform::FileLock> acquireKitLock(const std::filesystem::path& kitFile,
                                                           const std::filesystem::path& applicationDataFolder,
                                                           std::string* whyUnlocked = nullptr);
} // namespace kitdocument
