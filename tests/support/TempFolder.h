#pragma once

#include <filesystem>
#include <string>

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

// Writes bytes to a file, creating its folders; throws when it cannot.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
} // namespace kovani::test
