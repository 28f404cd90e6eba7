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

// Writes the text into the file in place, creating or truncating it, without
// writeTextFile's temporary file and flush to disk, which cost milliseconds a file:
// for the files of an export folder, which is written whole and does not outlive a
// crash in any useful state. Only a regular file (or none) is written; the errors
// are writeTextFile's.
void writeTextFileInPlace(const std::filesystem::path& path, const std::string& text);

// "<what>: <the system's reason>." for a failed file operation, or "<what>." without
// a reason: the sentence names why a save failed ("No space left on device").
std::string withSystemReason(std::string_view what, const std::error_code& reason);

// Creates the folder and its missing parents; throws the std::string
// "can't create folder: {}, it already exists" when anything is at the path.
void createFolder(const std::filesystem::path& path);

// Gives the finished file `from` the name `to` without ever replacing `to`.
std::error_code publishFileExclusively(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the two paths name one file: the same file system object when both
// exist (another spelling, "..", a symbolic link), else the same absolute normal
// form with the links of the existing part resolved. Empty paths name nothing.
// Never throws.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// Whether the path lies inside the folder at any depth, both compared in the
// form isSameFile uses. Never throws.
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) noexcept;
