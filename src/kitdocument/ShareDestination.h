#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "kitdocument/ProjectShare.h"

namespace kovani::studio
{
// "<kit file name without extension> shared", made a legal file name.
std::string shareFolderName(const std::filesystem::path& kitFile);

// The first of parent / name, parent / "name 2", "name 3", ... at which nothing
// exists (links followed). Throws std::runtime_error with a sentence for the user
// when the existence of a candidate cannot be determined.
std::filesystem::path firstFreeShareFolder(const std::filesystem::path& parent, const std::string& name);

// Shares the kit into the first free folder of that series. The share is built
// under a hidden temporary name in the parent and then published under the free
// name with an exclusive rename, so a share never lands in a folder that another
// share (or anything else) claimed meanwhile: a name taken in the moment between
// the search and the rename moves the share on to the next number. A failed share
// leaves nothing behind. The parent is the user's: the hidden folder is recorded in
// recordsFolder (platform/WorkRecords.h) as soon as it exists, so that one a killed
// share left is removed by the records' clean-up, and nothing there goes by its name.
ProjectShare::Result shareKitIntoFreeFolder(const std::filesystem::path& kitFile, const std::filesystem::path& parent,
                                            const std::string& name, const std::function<void(double)>& progress,
                                            const std::filesystem::path& recordsFolder);
} // namespace kovani::studio
