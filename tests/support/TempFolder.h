#pragma once

#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace kovani::test
{
// A fresh folder under the test's TMPDIR, removed with everything in it at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::string& name) const { return root / name; }

private:
    std::filesystem::path root;
};

// Runs the action when the scope ends, also when an ASSERT leaves the test early.
class OnExit
{
public:
    explicit OnExit(std::function<void()> action) : atExit(std::move(action)) {}
    ~OnExit()
    {
        try
        {
            atExit();
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "cleanup failed: %s\n", error.what());
        }
    }

    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> atExit;
};

// Writes bytes to a file, creating its folders; throws when it cannot.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// Writes bytes to a file as a save leaves its temporary: with the save's mark.
void writeSaveTemporary(const std::filesystem::path& path, const std::string& bytes);
// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// How many entries the folder holds (not below its subfolders).
std::size_t entryCount(const std::filesystem::path& folder);
} // namespace kovani::test
