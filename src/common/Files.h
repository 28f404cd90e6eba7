#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// Replaces the file's content with the text, unchanged. The text goes to a hidden
// temporary file beside the target, is flushed to disk and renamed over the target,
// so a failed write never leaves a truncated file; a linked target is followed and
// an existing file keeps its permissions. Throws std::runtime_error "can't open: {}"
// when the file cannot be created and "can't write: {}: {}" when writing fails.
void writeTextFile(const std::filesystem::path& path, const std::string& text);

// Creates the folder and its missing parents; throws the std::string
// "can't create folder: {}, it already exists" when anything is at the path.
void createFolder(const std::filesystem::path& path);

// Gives the finished file `from` the name `to` without ever replacing `to`.
std::error_code publishFileExclusively(const std::filesystem::path& from, const std::filesystem::path& to);
