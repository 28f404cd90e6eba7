#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/AtomicFile.h"

// The platform's replaceFileContent, with a warning in the log when the folder
// refused the temporary file and the file was written in place instead.
kovani::platform::ReplaceResult replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file's content with the text, unchanged. The text goes to a hidden
// temporary file beside the target, is flushed to disk and renamed over the target,
// so a failed write never leaves a truncated file; a linked target is followed and
// an existing file keeps its permissions; a writable file in a folder that allows
// no temporary file is written in place, with a warning in the log. Throws std::runtime_error "can't open: {}"
// when the file cannot be created and "can't write: {}: {}" when writing fails.
void writeTextFile(const std::filesystem::path& path, const std::string& text);

// Creates the folder and its missing parents; throws the std::string
// "can't create folder: {}, it already exists" when anything is at the path.
void createFolder(const std::filesystem::path& path);

// Gives the finished file `from` the name `to` without ever replacing `to`.
std::error_code publishFileExclusively(const std::filesystem::path& from, const std::filesystem::path& to);

// The path as the file system resolves it: absolute, with "." and ".." folded and
// every symbolic link of its existing part followed; the part that does not exist
// (yet) is kept lexically normal. Two spellings of one file give the same result.
// Never throws: a path that cannot be resolved is returned absolute and normal.
std::filesystem::path normalisedPath(const std::filesystem::path& path);

// Whether the two paths name the same file once normalised.
bool isSamePath(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path is the folder itself or lies anywhere inside it, once both
// are normalised.
bool isPathInside(const std::filesystem::path& path, const std::filesystem::path& folder);
