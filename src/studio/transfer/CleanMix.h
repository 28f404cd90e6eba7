#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// The device mixer configuration "clean.mix.json": checked for its shape only
// (an object with "inputs", "outputs" and "recorder"), stored byte for byte and
// restored from the template built into the application.
namespace cleanmix
{
std::filesystem::path resolvePath(const std::filesystem::path& path);
std::string pathText(const std::filesystem::path& path);
bool fileExists(const std::filesystem::path& path);
std::string readFile(const std::filesystem::path& path);

// Throws the validation error (a std::runtime_error) when a structural rule fails.
void validate(const char* text, std::size_t length, const std::string& label);

// True when the exception came from validate (bad content, not a failure to reach the file).
bool isValidationError(const std::exception& error);

const std::string& embeddedTemplate();
void backUpInvalidFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& target, const char* text, std::size_t length);

// Start-up: the file is rewritten from the template; an invalid one is copied aside first.
void resetToTemplate(const std::filesystem::path& path);

// Kit export: the valid file's text, or the template (then also written to the file).
std::string ensureValid(const std::filesystem::path& path);
} // namespace cleanmix
