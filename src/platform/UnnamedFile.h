#pragma once

#include <filesystem>

// A file made without a name (O_TMPFILE) and named only once it is ready: marked and
// locked first, so that it never stands at its name unmarked.
namespace kovani::platform
{
// A new file without a name in the folder, open for writing; -1, with errno, where the
// file system makes none.
int openUnnamedFile(const std::filesystem::path& folder);

// Gives the unnamed file open as fd the path, never replacing anything there. Returns 0
// or the errno value (EEXIST when the name is taken).
int nameUnnamedFile(int fd, const std::filesystem::path& path);
} // namespace kovani::platform
