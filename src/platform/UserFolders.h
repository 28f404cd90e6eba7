#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kovani::platform
{
// The user's application data folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config. (JUCE 7 reads only ~/.config/user-dirs.dirs and ignores
// the environment variable.)
std::filesystem::path userApplicationDataFolder();

// The system temporary folder as the standard library names it ($TMPDIR, $TMP, $TEMP or
// $TEMPDIR, else /tmp), whether or not it is there: a command that cannot make its work
// folder in it says why with temporaryFolderProblem.
std::filesystem::path systemTemporaryFolder();

// The sentence for a work folder that could not be made in the temporary folder: the
// folder, the reason and what to do.
std::string temporaryFolderProblem(const std::filesystem::path& temporaryFolder, std::error_code reason);
} // namespace kovani::platform
